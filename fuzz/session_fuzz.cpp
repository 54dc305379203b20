// Fuzzes the session's receive loop with what a watchdog server sends after a
// request: an arbitrary byte stream in arbitrary pieces at arbitrary times,
// closed, left open or repeated without pause. This process plays the server
// on loopback; the session connects to it as it connects to any server.
// Checked for every input, whatever the timing: each exchange ends within its
// time limit; a reply it takes is the first frame of the stream that answers
// the request (ReplyAnswers), after exactly the frames it counted as skipped;
// a failure is the one the stream explains. The input layout is in
// SessionInput.h.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FuzzSupport.h"
#include "SessionInput.h"
#include "WdSession.h"

namespace {

using namespace fuzz;  // the input layout constants
using Clock = std::chrono::steady_clock;

constexpr size_t kMaxPieces = 64;
// Beyond the time limits, for a loaded machine and the sanitizers.
constexpr std::chrono::milliseconds kSlack{3000};

int listener = -1;
uint16_t listenPort = 0;

struct Piece {
    size_t at;
    size_t length;
    int pauseUs;
};

struct Input {
    uint8_t flags = 0;
    int limitMs = 5;
    uint32_t index = 0;
    std::vector<uint8_t> stream;
    std::vector<Piece> pieces;

    // Byte `at` of everything the server sends: the stream, then with a
    // flood the stream again and again (zeros when it is empty).
    uint8_t At(size_t at) const
    {
        if (at < stream.size())
            return stream[at];
        return stream.empty() ? 0 : stream[at % stream.size()];
    }
    TWDGProtocol FrameAt(size_t n) const
    {
        TWDGProtocol f;
        for (size_t i = 0; i < WDG_FRAME_SIZE; ++i)
            f.bytes[i] = At(n * WDG_FRAME_SIZE + i);
        return f;
    }
};

Input Parse(const uint8_t* data, size_t size)
{
    Input in;
    in.flags = data[0];
    in.limitMs = SessionLimitMs(data[1]);
    in.index = static_cast<uint32_t>(data[2]) | static_cast<uint32_t>(data[3]) << 8 |
               static_cast<uint32_t>(data[4]) << 16 | static_cast<uint32_t>(data[5]) << 24;
    size_t at = kSessionHeader;
    while (at + 2 <= size && in.pieces.size() < kMaxPieces) {
        const size_t length = std::min<size_t>(data[at], size - at - 2);
        in.pieces.push_back(Piece{in.stream.size(), length, data[at + 1] * kSessionPauseUnitUs});
        in.stream.insert(in.stream.end(), data + at + 2, data + at + 2 + length);
        at += 2 + length;
    }
    if (in.flags & kSessionFixCrc) {
        for (size_t f = 0; f + WDG_FRAME_SIZE <= in.stream.size(); f += WDG_FRAME_SIZE) {
            TWDGProtocol frame;
            std::memcpy(frame.bytes, in.stream.data() + f, WDG_FRAME_SIZE);
            frame.StoreCrc();
            std::memcpy(in.stream.data() + f, frame.bytes, WDG_FRAME_SIZE);
        }
    }
    return in;
}

TWDGProtocol RequestOf(const Input& in)
{
    switch (in.flags & kSessionCommandMask) {
    case cmdGetInfo:
        return TWDGProtocol::GetInfoRequest();
    case cmdSetSettings:
        return TWDGProtocol::SetSettingsRequest(900000, true, 600000, false, false, false);
    case cmdGetLogEntry:
        return TWDGProtocol::GetLogEntryRequest(in.index);
    default:
        return TWDGProtocol::ClearLogRequest();
    }
}

// The server's side of one connection, on a thread of its own, until Finish.
class Server {
public:
    explicit Server(const Input& input) : in(input), thread([this] { Run(); }) {}
    ~Server() { Finish(); }

    void Finish()
    {
        {
            std::lock_guard<std::mutex> g(lock);
            done = true;
        }
        wake.notify_all();
        if (thread.joinable())
            thread.join();
    }
    size_t Sent() const { return sent; }
    const std::vector<uint8_t>& Received() const { return received; }

private:
    void Run()
    {
        pollfd p{listener, POLLIN, 0};
        FUZZ_CHECK(::poll(&p, 1, 5000) == 1);
        fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        FUZZ_CHECK(fd >= 0);
        // Closed with a reset: no connection lingers in TIME_WAIT between inputs.
        const linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        bool open = true;
        for (const Piece& piece : in.pieces) {
            if (!Pause(piece.pauseUs) || !(open = Send(piece.at, piece.length)))
                break;
        }
        if (open && (in.flags & kSessionFlood)) {
            const size_t block = std::max<size_t>(in.stream.size(), WDG_FRAME_SIZE);
            while (open && !Done())
                open = Send(sent, block);
        }
        if (in.flags & kSessionPeerCloses)
            ::shutdown(fd, SHUT_WR);
        while (!Done()) {
            Drain();
            pollfd q{fd, POLLIN, 0};
            ::poll(&q, 1, 1);
        }
        Drain();
        ::close(fd);
    }

    bool Done()
    {
        std::lock_guard<std::mutex> g(lock);
        return done;
    }
    // False when the session ended meanwhile.
    bool Pause(int us)
    {
        Drain();
        std::unique_lock<std::mutex> g(lock);
        return !wake.wait_for(g, std::chrono::microseconds(us), [this] { return done; });
    }
    // Sends bytes [from, from + length) of everything the server sends. False
    // when the session ended or its side is closed.
    bool Send(size_t from, size_t length)
    {
        std::vector<uint8_t> bytes(length);
        for (size_t i = 0; i < length; ++i)
            bytes[i] = in.At(from + i);
        size_t moved = 0;
        while (moved < length) {
            const ssize_t n = ::send(fd, bytes.data() + moved, length - moved, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                moved += static_cast<size_t>(n);
                sent += static_cast<size_t>(n);
                Drain();
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return false;
            if (Done())
                return false;
            Drain();
            pollfd q{fd, POLLOUT, 0};
            ::poll(&q, 1, 1);
        }
        return true;
    }
    void Drain()
    {
        uint8_t buffer[512];
        ssize_t n;
        while ((n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
            received.insert(received.end(), buffer, buffer + n);
    }

    const Input& in;
    int fd = -1;
    size_t sent = 0;  // read by the other thread only after Finish
    std::vector<uint8_t> received;
    std::mutex lock;
    std::condition_variable wake;
    bool done = false;
    std::thread thread;
};

// One exchange's checks; `first` is the first frame of the stream it could
// read. Returns the frame after what it took, for the next exchange.
size_t CheckExchange(const Input& in, const TWdSession& session, bool ok, const TWDGProtocol& asked,
                     const TWDGProtocol& reply, size_t first, unsigned skippedBefore)
{
    const unsigned skipped = session.BadFrames() - skippedBefore;
    for (size_t n = first; n < first + skipped; ++n)
        FUZZ_CHECK(!ReplyAnswers(asked, in.FrameAt(n)));
    if (ok) {
        FUZZ_CHECK(ReplyAnswers(asked, reply));
        FUZZ_CHECK(std::memcmp(reply.bytes, in.FrameAt(first + skipped).bytes, WDG_FRAME_SIZE) == 0);
        return first + skipped + 1;
    }
    const std::string& text = session.ErrorText();
    switch (session.LastError()) {
    case TWdError::Timeout:
        FUZZ_CHECK(skipped == 0);
        break;
    case TWdError::BadReply:
        FUZZ_CHECK(skipped > 0);
        FUZZ_CHECK(text.find(std::to_string(skipped) + " invalid frame") != std::string::npos);
        break;
    case TWdError::Network:
        // Only a server that closed ends an exchange this way here.
        FUZZ_CHECK(skipped == 0 && (in.flags & kSessionPeerCloses));
        break;
    default:
        fuzz::Fail("an exchange failed in a way no server explains", __FILE__, __LINE__);
    }
    return first + skipped;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InitToolkit();
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    FUZZ_CHECK(listener >= 0 && ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
               ::listen(listener, 16) == 0 && ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) == 0);
    listenPort = ntohs(addr.sin_port);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kSessionHeader)
        return 0;
    const Input in = Parse(data, size);
    TWDGProtocol asked = RequestOf(in);
    asked.StoreCrc();
    const std::chrono::milliseconds limit(in.limitMs);

    Server server(in);
    TWdSession session("127.0.0.1", listenPort, limit);
    const Clock::time_point start = Clock::now();
    TWDGProtocol reply;
    bool ok = session.Exchange(asked, reply);
    // The connect and the exchange each have the limit.
    FUZZ_CHECK(Clock::now() - start < 2 * limit + kSlack);
    size_t next = CheckExchange(in, session, ok, asked, reply, 0, 0);
    const bool twice = ok;
    if (twice) {
        // Frames after the reply wait for the next exchange on the connection.
        const unsigned before = session.BadFrames();
        const Clock::time_point again = Clock::now();
        ok = session.Exchange(asked, reply);
        FUZZ_CHECK(Clock::now() - again < limit + kSlack);
        next = CheckExchange(in, session, ok, asked, reply, next, before);
    }
    session.Close();
    server.Finish();
    // Only whole frames that came can have been taken or skipped.
    FUZZ_CHECK(next <= server.Sent() / WDG_FRAME_SIZE);
    // What reached the server is the request as sent, once per exchange (the
    // end of it may be lost to the reset of a session closed with unread input).
    const std::vector<uint8_t>& got = server.Received();
    FUZZ_CHECK(got.size() <= (twice ? 2 : 1) * WDG_FRAME_SIZE);
    for (size_t at = 0; at < got.size(); ++at)
        FUZZ_CHECK(got[at] == asked.bytes[at % WDG_FRAME_SIZE]);
    return 0;
}
