// Fuzzes what a watchdog server sends: an arbitrary byte stream, cut into
// arbitrary pieces, goes through frame assembly, the CRC check and reply filing
// into the status record and the watchdog list, with log fetches on and off.
// The link's pass steps are driven on this thread over a socket pair; its
// thread is never run.
//
// Input: byte 0 flags, byte 1 the start entry, then pieces of
// [length][control][length bytes]. Flags: 0x01 give every whole frame of the
// stream a valid CRC (so that mutations reach the reply handling), 0x02 a log
// fetch is running at the start, 0x04 the link serves the second list entry,
// 0x08 the server closes the connection after the last piece. Control: 0x01
// toggles the log fetch, 0x02 leaves queued requests unsent during this piece,
// bits 2-7 when not zero set the start entry. A fetch is started as the window
// starts it: the flag raised and the request for the start entry written (the
// flag lowered again when write refuses it).
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "Config.h"
#include "FuzzSupport.h"
#include "GlobalData.h"
#include "ReceiveInput.h"
#include "Sentrova.h"
#include "WatchdogClass.h"

namespace {

constexpr size_t kMaxPieces = 64;
using namespace fuzz;  // the input layout constants

class DiscardingView : public TLinkView {
public:
    void SetConnectionStatus(const wxString&) override {}
    void SetGetInfoStatus(const wxString&) override {}
    void SetSetSettingsStatus(const wxString&) override {}
    // Counted: a progress text is reported exactly when the next request is queued.
    void SetLogEntriesText(const wxString&) override { ++progressTexts; }
    unsigned long GetStartEntry() const override { return startEntry; }

    unsigned long startEntry = 1;
    unsigned progressTexts = 0;
};

class FuzzLink : public TSentrova {
public:
    using TSentrova::TSentrova;
    using TSentrova::AdoptConnectedSocket;
    using TSentrova::Communication;
    using TSentrova::Receive;
    using TSentrova::Transmit;
};

struct Piece {
    size_t length;
    uint8_t control;
};

struct RecordSnapshot {
    char commPort[21];
    uint32_t values[9];
    unsigned long logCount;

    explicit RecordSnapshot(const TWDGData& d)
    {
        std::memcpy(commPort, d.commPort, sizeof commPort);
        for (int slot = dvRunTime; slot <= dvLogEntries; ++slot)
            values[slot - 1] = static_cast<uint32_t>(d.GetValue(static_cast<TDataValue>(slot)));
        logCount = d.GetLogItemsCount();
    }
    bool operator==(const RecordSnapshot& o) const
    {
        return std::memcmp(commPort, o.commPort, sizeof commPort) == 0 &&
               std::memcmp(values, o.values, sizeof values) == 0 && logCount == o.logCount;
    }
};

// One input's run. The link owns its end of the socket pair once adopted.
class Harness {
public:
    Harness(uint8_t flags, unsigned long startEntry, const uint8_t* sent)
        : ownIndex((flags & kFlagSecondEntry) ? 1 : 0), stream(sent)
    {
        view.startEntry = startEntry;
        FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
        TSentrovaParams params;
        params.wdIndex = ownIndex;
        params.address = "127.0.0.1";
        params.port = 7;
        params.view = &view;
        link = new FuzzLink(&params);
        link->AdoptConnectedSocket(fds[0]);
        Watchdogs->GettingLog = false;
        if (flags & kFlagGettingLog)
            StartFetch();
    }
    ~Harness()
    {
        delete link;
        ::close(fds[1]);
    }

    void Feed(size_t length, uint8_t control)
    {
        if (control >> 2)
            view.startEntry = control >> 2;
        if (control & kCtlToggleLog) {
            if (Watchdogs->GettingLog)
                Watchdogs->GettingLog = false;  // "Stop it"
            else
                StartFetch();
            toggled = true;
        }
        size_t sent = 0;
        while (sent < length) {
            const ssize_t n = ::send(fds[1], stream + written + sent, length - sent, MSG_NOSIGNAL);
            FUZZ_CHECK(n > 0);
            sent += static_cast<size_t>(n);
        }
        written += length;
        Drain((control & kCtlHoldTransmit) == 0);
    }

    // Flushes what is still queued and checks the list as a whole.
    void Finish(bool peerCloses)
    {
        PumpTransmit();
        FUZZ_CHECK(sentBytes.empty());
        // A fetch never stands still: while it runs, the request the last reply
        // asked for has gone out, also when it was held back at first.
        if (Watchdogs->GettingLog && !toggled)
            FUZZ_CHECK(awaited == 0);
        if (peerCloses) {
            ::shutdown(fds[1], SHUT_WR);
            link->Receive();  // no frame is pending: Drain took every whole one
            FUZZ_CHECK(!link->connected);
        }
        FUZZ_CHECK(Watchdogs->GetCount() == 2);
        const TWDGData* other = Watchdogs->GetWDGData(ownIndex ^ 1);
        FUZZ_CHECK(other != nullptr);
        TWDGData untouched;
        FUZZ_CHECK(RecordSnapshot(*other) == RecordSnapshot(untouched));
        const TWDGData* own = Watchdogs->GetWDGData(ownIndex);
        FUZZ_CHECK(own != nullptr && own->commPort[20] == '\0');
        FUZZ_CHECK(own->GetLogItemsCount() <= framesTaken);
    }

private:
    // "Get Log": the flag first, then the request for the start entry.
    void StartFetch()
    {
        const uint32_t first = static_cast<uint32_t>(view.startEntry - 1);
        const TWDGProtocol request = TWDGProtocol::GetLogEntryRequest(first);
        Watchdogs->GettingLog = true;
        if (link->write(&request) == static_cast<int>(WDG_FRAME_SIZE)) {
            requested.insert(first);
            uint32_t asked = 0;
            FUZZ_CHECK(link->LogEntryAwaited(&asked) && asked == first);
        } else {
            Watchdogs->GettingLog = false;
        }
    }

    size_t Unread() const
    {
        int n = 0;
        FUZZ_CHECK(::ioctl(fds[0], FIONREAD, &n) == 0 && n >= 0);
        return static_cast<size_t>(n);
    }

    // Runs receive steps until the socket is empty, handing each whole frame to
    // Communication. Only the steps that have work are run: an idle step waits
    // 1 ms, which would cap the fuzzer at a few inputs per second.
    void Drain(bool pump)
    {
        for (int guard = 0; guard < 4096; ++guard) {
            const size_t unread = Unread();
            const size_t consumed = written - unread;
            FUZZ_CHECK(consumed <= WDG_FRAME_SIZE * (framesTaken + 1));
            if (consumed == WDG_FRAME_SIZE * (framesTaken + 1)) {
                CheckedCommunication(stream + WDG_FRAME_SIZE * framesTaken);
                ++framesTaken;
                if (pump)
                    PumpTransmit();
                continue;
            }
            if (unread == 0) {
                if (pump)
                    PumpTransmit();
                return;
            }
            link->Receive();
        }
        fuzz::Fail("receive steps stopped making progress", __FILE__, __LINE__);
    }

    void CheckedCommunication(const uint8_t* bytes)
    {
        TWDGProtocol frame;
        std::memcpy(frame.bytes, bytes, WDG_FRAME_SIZE);
        TWDGData* d = Watchdogs->GetWDGData(ownIndex);
        FUZZ_CHECK(d != nullptr);
        const RecordSnapshot before(*d);
        const bool fetching = Watchdogs->GettingLog;
        const unsigned textsBefore = view.progressTexts;
        uint32_t askedIndex = 0;
        const bool asked = link->LogEntryAwaited(&askedIndex);
        FUZZ_CHECK(!asked || requested.count(askedIndex) == 1);
        // A log entry counts only as the answer to the request sent last.
        const bool stray = frame.Command() == cmdGetLogEntry &&
                           (!asked || frame.GetU32(WDGOfs::LogIndex) != askedIndex);

        link->Communication();

        const unsigned newTexts = view.progressTexts - textsBefore;
        if (!frame.CrcValid() || stray || frame.Command() == cmdSetSettings || frame.Command() > cmdClearLog) {
            FUZZ_CHECK(RecordSnapshot(*d) == before);
            FUZZ_CHECK(newTexts == 0 && Watchdogs->GettingLog == fetching);
            return;
        }
        switch (frame.Command()) {
        case cmdGetInfo:
            FUZZ_CHECK(std::memcmp(d->commPort, frame.bytes + WDGOfs::InfoCommPort, WDGOfs::InfoCommPortLen) == 0);
            FUZZ_CHECK(d->commPort[20] == '\0');
            FUZZ_CHECK(d->runTime == frame.GetU32(WDGOfs::InfoRunTime));
            FUZZ_CHECK(d->resetsCount == frame.GetU32(WDGOfs::InfoResetsCount));
            FUZZ_CHECK(d->triggersCount == frame.GetU32(WDGOfs::InfoTriggersCount));
            FUZZ_CHECK(d->triggerTime == frame.GetU32(WDGOfs::InfoTriggerTime));
            FUZZ_CHECK(d->lastTriggerTime == frame.GetU32(WDGOfs::InfoLastTriggerTime));
            FUZZ_CHECK(d->resetTime == frame.GetU32(WDGOfs::InfoResetTime));
            FUZZ_CHECK(d->beeping == frame.bytes[WDGOfs::InfoBeeping]);
            FUZZ_CHECK(d->stopResets == frame.bytes[WDGOfs::InfoStopResets]);
            FUZZ_CHECK(d->logEntries == frame.GetU32(WDGOfs::InfoLogEntries));
            FUZZ_CHECK(d->GetLogItemsCount() == before.logCount);
            FUZZ_CHECK(newTexts == 0);
            break;
        case cmdClearLog:
            FUZZ_CHECK(d->GetLogItemsCount() == 0);
            FUZZ_CHECK(newTexts == 0);
            break;
        case cmdGetLogEntry: {
            const uint32_t index = frame.GetU32(WDGOfs::LogIndex);
            const bool restarts = static_cast<uint32_t>(index + 1) == static_cast<uint32_t>(view.startEntry);
            const unsigned long kept = restarts ? 0 : before.logCount;
            const bool full = kept >= WDG_LOG_ITEMS_MAX;
            FUZZ_CHECK(d->GetLogItemsCount() == (full ? kept : kept + 1));
            if (!full) {
                const TWDLogItemClient* last = d->GetLogItem(d->GetLogItemsCount() - 1);
                FUZZ_CHECK(last != nullptr && std::memcmp(last, frame.bytes + WDGOfs::LogItem, sizeof *last) == 0);
            }
            const bool more = !full && fetching && static_cast<uint64_t>(index) + 1 < d->logEntries;
            FUZZ_CHECK(Watchdogs->GettingLog == more);
            FUZZ_CHECK(newTexts == (more ? 1u : 0u));
            // Taken once: the next one awaited is the request it led to, if any.
            uint32_t next = 0;
            const bool awaitsNext = link->LogEntryAwaited(&next);
            FUZZ_CHECK(more || !awaitsNext);
            FUZZ_CHECK(!awaitsNext || next == index + 1);
            if (more) {
                requested.insert(index + 1);
                awaited = index + 1;
                toggled = false;
            }
            break;
        }
        default:
            break;
        }
    }

    // Runs transmit steps until nothing is queued. The step that finds the
    // queued frame out also sends a request that write refused meanwhile.
    void PumpTransmit()
    {
        for (int step = 0; step < 8 && link->TxPending(); ++step) {
            link->Transmit();
            DrainPeer();
        }
        FUZZ_CHECK(!link->TxPending());
    }

    // Everything the link sends must be a whole, valid request for a log entry
    // that a reply asked for.
    void DrainPeer()
    {
        uint8_t buffer[4 * WDG_FRAME_SIZE];
        for (;;) {
            const ssize_t n = ::recv(fds[1], buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0)
                break;
            sentBytes.insert(sentBytes.end(), buffer, buffer + n);
        }
        while (sentBytes.size() >= WDG_FRAME_SIZE) {
            TWDGProtocol request;
            std::memcpy(request.bytes, sentBytes.data(), WDG_FRAME_SIZE);
            sentBytes.erase(sentBytes.begin(), sentBytes.begin() + WDG_FRAME_SIZE);
            FUZZ_CHECK(request.CrcValid());
            FUZZ_CHECK(request.Command() == cmdGetLogEntry);
            const uint32_t index = request.GetU32(WDGOfs::LogIndex);
            FUZZ_CHECK(requested.count(index) == 1);
            if (index == awaited)
                awaited = 0;
        }
    }

    const uint32_t ownIndex;
    const uint8_t* const stream;  // everything the server sends in this run
    DiscardingView view;
    FuzzLink* link = nullptr;
    int fds[2] = {-1, -1};
    size_t written = 0;
    size_t framesTaken = 0;
    uint32_t awaited = 0;  // the entry the last reply asked for, until its request is out (0: none)
    bool toggled = false;  // the fetch was switched by hand since that request
    std::set<uint32_t> requested;
    std::vector<uint8_t> sentBytes;
};

void FixCrcs(std::vector<uint8_t>& stream)
{
    for (size_t at = 0; at + WDG_FRAME_SIZE <= stream.size(); at += WDG_FRAME_SIZE) {
        TWDGProtocol frame;
        std::memcpy(frame.bytes, stream.data() + at, WDG_FRAME_SIZE);
        frame.StoreCrc();
        std::memcpy(stream.data() + at, frame.bytes, WDG_FRAME_SIZE);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InitToolkit();
    // The link reads the connection delay only while connecting; it is set up
    // as the program does, once.
    Config = new TConfig("Settings.ini", wxString::FromUTF8(fuzz::TempDir() + "/x"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t flags = data[0];
    const unsigned long startEntry = data[1];

    std::vector<uint8_t> stream;
    std::vector<Piece> pieces;
    size_t at = 2;
    while (at + 2 <= size && pieces.size() < kMaxPieces) {
        const size_t wanted = data[at];
        const uint8_t control = data[at + 1];
        at += 2;
        const size_t length = wanted < size - at ? wanted : size - at;
        stream.insert(stream.end(), data + at, data + at + length);
        pieces.push_back(Piece{length, control});
        at += length;
    }
    if (flags & kFlagFixCrc)
        FixCrcs(stream);

    Watchdogs = new TWatchdog;
    for (const char* name : {"first", "second"}) {
        const int index = Watchdogs->Add(name);
        FUZZ_CHECK(index >= 0);
        Watchdogs->SetAddress(static_cast<uint32_t>(index), "127.0.0.1");
        Watchdogs->SetPort(static_cast<uint32_t>(index), 8000u + static_cast<uint32_t>(index));
    }
    {
        Harness harness(flags, startEntry, stream.data());
        for (const Piece& piece : pieces)
            harness.Feed(piece.length, piece.control);
        harness.Finish((flags & kFlagPeerCloses) != 0);
    }
    delete Watchdogs;
    Watchdogs = nullptr;
    return 0;
}
