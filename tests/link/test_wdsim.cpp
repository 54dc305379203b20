// The watchdog simulator seen from the wire: a small blocking client with
// receive timeouts talks to a wdsim child process on a loopback port.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Sentrova.h"
#include "WaitUntil.h"
#include "WdSession.h"
#include "WdsimProcess.h"
#include "fcs.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Start values of the simulator. Run time and triggers grow while it runs, so their bases serve as
// lower bounds, and a trigger count below its base shows that the counters were cleared. The two
// times stand still and are compared for equality.
constexpr uint32_t kRunTimeBase = 36993906;
constexpr uint32_t kTriggersBase = 1000;
constexpr uint32_t kDefaultTriggerTime = 600000;
constexpr uint32_t kDefaultResetTime = 900000;

// Reads four bytes, least significant first, whatever the byte order of the host: 01 02 00 00
// gives 0x201, which is 513. The casts come before the shifts because a plain byte would be
// promoted to int, and one of 0x80 or more shifted by 24 would run into the sign bit.
uint32_t Get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The inverse of Get32; the casts keep the lowest eight bits of the shifted value. 600000 is
// 0x927C0 and is stored as C0 27 09 00.
void Put32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Has to run after the other bytes are set, since the CRC covers bytes 0 to 50. It is stored low
// byte first: 0x1234 puts 0x34 into byte 51 and 0x12 into byte 52.
void SealCrc(uint8_t* frame)
{
    const uint16_t crc = CalculateCRC(frame, 51);
    frame[51] = static_cast<uint8_t>(crc & 0xFF);
    frame[52] = static_cast<uint8_t>(crc >> 8);
}

// Recomputes the CRC over bytes 0 to 50 and compares it with the stored one, read low byte first
// as SealCrc writes it. Swapped CRC bytes therefore fail unless the two are equal.
bool CrcGood(const uint8_t* frame)
{
    return CalculateCRC(frame, 51) == (frame[51] | frame[52] << 8);
}

using Frame = std::array<uint8_t, 53>;

// Builds a request with a zero payload. The index goes into bytes 1 to 4 for cmdGetLogEntry; with
// another command the argument has no effect.
Frame Request(uint8_t command, uint32_t index = 0)
{
    Frame f{};
    f[0] = command;
    if (command == cmdGetLogEntry)
        Put32(&f[1], index);
    SealCrc(f.data());
    return f;
}

// The members stand in the order of their places in the frame, so a brace list in a test reads
// like the payload. The mask selects what the device applies; resetNow and clearCounters need
// their mask bit and a non-zero byte as well.
struct Settings {
    uint32_t mask;
    uint32_t resetTime;
    uint8_t beeping;
    uint8_t stopResets;
    uint8_t resetNow;
    uint8_t clearCounters;
    uint32_t triggerTime;
};

// Writes every value whatever the mask says, which lets a test send values that the device must
// leave alone. The trigger time ends at byte 17, and bytes 18 to 50 stay zero.
Frame SettingsRequest(const Settings& s)
{
    Frame f{};
    f[0] = 1;
    f[1] = 1;
    Put32(&f[2], s.mask);
    Put32(&f[6], s.resetTime);
    f[10] = s.beeping;
    f[11] = s.stopResets;
    f[12] = s.resetNow;
    f[13] = s.clearCounters;
    Put32(&f[14], s.triggerTime);
    SealCrc(f.data());
    return f;
}

struct Info {
    std::string commPortField;  // all 20 bytes
    uint32_t runTime, resets, triggers, triggerTime, lastTrigger, resetTime;
    uint8_t beeping, stopResets;
    uint32_t logEntries;
};

// Picks the fields by offset: the port name in bytes 1 to 20, six 32-bit values in 21 to 44, the
// two switch bytes, and the log count in 47 to 50, right before the CRC. Neither command code nor
// CRC is checked here, so the caller does that, and a test can decode a reply with a broken CRC.
Info DecodeInfo(const Frame& f)
{
    Info i;
    // The length is given because a name of 20 characters has no NUL to stop at, and the padding
    // of a shorter one must be kept for the comparison.
    i.commPortField.assign(reinterpret_cast<const char*>(&f[1]), 20);
    i.runTime = Get32(&f[21]);
    i.resets = Get32(&f[25]);
    i.triggers = Get32(&f[29]);
    i.triggerTime = Get32(&f[33]);
    i.lastTrigger = Get32(&f[37]);
    i.resetTime = Get32(&f[41]);
    i.beeping = f[45];
    i.stopResets = f[46];
    i.logEntries = Get32(&f[47]);
    return i;
}

// Blocking loopback client; every receive gives up after its timeout.
class Client {
public:
    // A failure leaves fd at -1 and throws nothing, so a test for a refused connection can look at
    // Connected and ConnectErrno afterwards.
    explicit Client(uint16_t port, milliseconds timeout = milliseconds(3000)) : timeout(timeout)
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return;
        // Set before connect because on Linux the send timeout bounds the connect as well.
        SetTimeout(timeout);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            // Saved before close, which may overwrite errno.
            connectErrno = errno;
            close(fd);
            fd = -1;
        }
    }
    ~Client() { Close(); }
    // The descriptor has one owner. With a copy, two destructors would close the same number,
    // which by the second time may belong to another socket.
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool Connected() const { return fd >= 0; }
    int ConnectErrno() const { return connectErrno; }
    // Putting fd back to -1 makes a second call do nothing, so the destructor may follow an
    // explicit Close.
    void Close()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }

    void SetTimeout(milliseconds t)
    {
        // A timeval takes whole seconds and the rest in microseconds: 1500 ms becomes 1 s and 500
        // * 1000 = 500000 us.
        timeval tv{static_cast<time_t>(t.count() / 1000), static_cast<suseconds_t>(t.count() % 1000 * 1000)};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        // The socket options bound a single recv or send; the value kept here gives ReceiveBytes
        // its deadline for a whole call.
        timeout = t;
    }

    // Loops because send may take just a part of the data. False means an error or a send buffer
    // that stayed full for the timeout, and some of the bytes may have gone out by then.
    bool SendBytes(const uint8_t* data, size_t n)
    {
        size_t done = 0;
        while (done < n) {
            // With MSG_NOSIGNAL a connection closed by the peer shows as a failed send; otherwise
            // SIGPIPE would end the test process.
            const ssize_t k = send(fd, data + done, n - done, MSG_NOSIGNAL);
            if (k <= 0)
                return false;
            done += static_cast<size_t>(k);
        }
        return true;
    }
    bool Send(const Frame& f) { return SendBytes(f.data(), f.size()); }

    // Up to n bytes: fewer on timeout or when the server closes. `reads`
    // collects the size of every recv that returned data.
    size_t ReceiveBytes(uint8_t* data, size_t n, std::vector<size_t>* reads = nullptr)
    {
        size_t got = 0;
        // The socket timeout starts anew with every recv, so a server sending byte by byte could
        // stretch the loop without this deadline. A recv begun just before it still runs its own
        // timeout, so a call can last nearly twice the set time.
        const auto deadline = Clock::now() + timeout;
        // Cleared at the start so that PeerClosed speaks of the latest receive and not of an
        // earlier one.
        peerClosed = false;
        while (got < n && Clock::now() < deadline) {
            // Asks for no more than is still missing; bytes of a following reply stay in the
            // socket for the next call.
            const ssize_t k = recv(fd, data + got, n - got, 0);
            // Zero from recv is an orderly close. It gives a short count just as a timeout does,
            // and the flag is what tells the two apart.
            if (k == 0) {
                peerClosed = true;
                break;
            }
            if (k < 0) {
                // An interrupted call is tried again. Other errors, the timeout among them, end
                // the loop with what has arrived and leave peerClosed false.
                if (errno == EINTR)
                    continue;
                break;
            }
            got += static_cast<size_t>(k);
            if (reads)
                reads->push_back(static_cast<size_t>(k));
        }
        return got;
    }
    bool Receive(Frame& f, std::vector<size_t>* reads = nullptr)
    {
        return ReceiveBytes(f.data(), f.size(), reads) == f.size();
    }
    // Takes the next 53 bytes of the stream as the answer, so no earlier reply may be outstanding.
    // After a failed send it does not wait for a reply.
    bool Exchange(const Frame& request, Frame& reply) { return Send(request) && Receive(reply); }
    bool PeerClosed() const { return peerClosed; }

private:
    int fd = -1;
    int connectErrno = 0;
    milliseconds timeout;
    bool peerClosed = false;
};

// Test name and process id keep the paths of tests running side by side apart; two files within
// one test need different stems. It must be called from a running test, as there is no current
// test info otherwise. A '/' in a parameterised name would be taken for a directory, so it is
// replaced.
std::string TempPath(const char* stem)
{
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (auto& c : name)
        if (c == '/')
            c = '_';
    return testing::TempDir() + "wdsim_" + stem + "_" + name + "_" + std::to_string(getpid());
}

// Asks for one status over the given connection. The checks are EXPECT because ASSERT needs a
// function returning void; after a failed exchange the test goes on with whatever the reply holds.
// As replies keep order, tests also use it to see that an earlier request has been dealt with.
Info GetInfo(Client& c)
{
    Frame reply{};
    EXPECT_TRUE(c.Exchange(Request(cmdGetInfo), reply));
    EXPECT_EQ(reply[0], cmdGetInfo);
    EXPECT_TRUE(CrcGood(reply.data()));
    return DecodeInfo(reply);
}

// An acknowledgement: the command code, payload zero, valid CRC.
void ExpectAck(const Frame& f, uint8_t command)
{
    // Comparing whole frames makes a stray payload byte fail just like a wrong code or CRC.
    Frame expected{};
    expected[0] = command;
    SealCrc(expected.data());
    EXPECT_EQ(f, expected);
}

// The fields of a log reply as they came, with the date not converted. The index repeats the one
// asked for, while entryNumber counts from 1 and is 0 where there is no such entry.
struct LogEntry {
    uint32_t index, entryNumber, counter, runTime;
    uint8_t second, minute, hour, day, month, year;
};

LogEntry GetLogEntry(Client& c, uint32_t index)
{
    Frame reply{};
    EXPECT_TRUE(c.Exchange(Request(cmdGetLogEntry, index), reply));
    EXPECT_EQ(reply[0], cmdGetLogEntry);
    EXPECT_TRUE(CrcGood(reply.data()));
    // The last field of an entry is byte 22 and the CRC begins at 51, so the bytes between must be
    // zero.
    for (size_t i = 23; i < 51; ++i)
        EXPECT_EQ(reply[i], 0) << "unused byte " << i;
    return LogEntry{Get32(&reply[1]), Get32(&reply[5]), Get32(&reply[9]), Get32(&reply[13]), reply[17], reply[18],
                    reply[19],        reply[20],        reply[21],        reply[22]};
}

class WdsimTest : public testing::Test {
protected:
    void Start(const std::vector<std::string>& args = {})
    {
        // The new simulator is created before the assignment destroys the old object, so tests
        // that call Start in a loop have both for a moment. They must therefore read the port anew
        // after every Start.
        sim = std::make_unique<WdsimProcess>(args);
        ASSERT_TRUE(sim->Ok()) << "wdsim did not report its port";
    }
    std::unique_ptr<WdsimProcess> sim;
};

TEST_F(WdsimTest, GetInfoReportsTheDeviceState)
{
    struct Case {
        std::string commPort;
        std::string expectedField;
    };
    // ttyS7 fills 5 of the 20 bytes, so 15 NULs have to follow. They are appended by count, since
    // a string built from a plain literal would end at its first NUL.
    const Case cases[] = {
        {"ttyS7", std::string("ttyS7") + std::string(15, '\0')},
        {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQRST"},  // 20 chars: no NUL at all
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.commPort);
        Start({"--comm-port", tc.commPort, "--log-entries", "3"});
        Client c(sim->Port());
        ASSERT_TRUE(c.Connected());
        const Info i = GetInfo(c);
        EXPECT_EQ(i.commPortField, tc.expectedField);
        EXPECT_GE(i.runTime, kRunTimeBase);
        // The prepared log entries count as past resets, so three entries also put the resets
        // counter at 3.
        EXPECT_EQ(i.resets, 3u);
        EXPECT_GE(i.triggers, kTriggersBase);
        EXPECT_EQ(i.triggerTime, kDefaultTriggerTime);
        EXPECT_LT(i.lastTrigger, 1000u);
        EXPECT_EQ(i.resetTime, kDefaultResetTime);
        EXPECT_EQ(i.beeping, 1);
        EXPECT_EQ(i.stopResets, 0);
        EXPECT_EQ(i.logEntries, 3u);
    }
}

TEST_F(WdsimTest, RunTimeAndTriggersAdvanceWhileItRuns)
{
    Start();
    Client c(sim->Port());
    ASSERT_TRUE(c.Connected());
    const Info first = GetInfo(c);
    Info later = first;
    // Asks again over the same connection until both values have moved. Either one standing still
    // lets the 5 s run out and fails the test.
    ASSERT_TRUE(WaitUntil([&] {
        later = GetInfo(c);
        return later.runTime > first.runTime && later.triggers > first.triggers;
    }, milliseconds(5000)));
    // The passing of time must not count as a reset.
    EXPECT_EQ(later.resets, first.resets);
}

TEST_F(WdsimTest, SettingsApplyOnlyMaskedFields)
{
    // The table names just the two actions; what the plain fields should hold is worked out from
    // the mask below. 0x27 is trigger time 0x01, reset time 0x02, stop resets 0x04 and beeping
    // 0x20. Adding 0x08 for reset now gives 0x2F, adding 0x10 for clear counters gives 0x37, and
    // both together give 0x3F.
    struct Case {
        const char* name;
        Settings request;
        bool resets;  // the device resets the host
        bool clears;  // the counters go to 0
    };
    // Every value differs from the defaults, so an applied field always shows.
    const Case cases[] = {
        {"client's plain request 0x27", {0x27, 4321, 0, 1, 0, 0, 1234}, false, false},
        {"reset now 0x2F", {0x2F, 4321, 0, 1, 1, 0, 1234}, true, false},
        {"clear counters 0x37", {0x37, 4321, 0, 1, 0, 1, 1234}, false, true},
        {"both actions 0x3F", {0x3F, 4321, 0, 1, 1, 1, 1234}, true, true},
        {"reset bit without its byte", {0x08, 4321, 0, 1, 0, 1, 1234}, false, false},
        {"clear bit without its byte", {0x10, 4321, 0, 1, 1, 0, 1234}, false, false},
        {"no bits, every byte set", {0x00, 4321, 0, 1, 1, 1, 1234}, false, false},
        {"trigger time only", {0x01, 4321, 0, 1, 1, 1, 1234}, false, false},
        {"reset time only", {0x02, 4321, 0, 1, 1, 1, 1234}, false, false},
        {"stop resets only", {0x04, 4321, 0, 1, 1, 1, 1234}, false, false},
        {"beeping only", {0x20, 4321, 0, 1, 1, 1, 1234}, false, false},
        {"unknown bits ignored", {0xFFFFFFC0, 4321, 0, 1, 1, 1, 1234}, false, false},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // A fresh simulator for each case: the requests share their values, so a field applied by
        // one case would hide a mistake in the next.
        Start({"--log-entries", "2"});
        Client c(sim->Port());
        ASSERT_TRUE(c.Connected());
        const Info before = GetInfo(c);
        ASSERT_GE(before.triggers, kTriggersBase);

        Frame ack{};
        ASSERT_TRUE(c.Exchange(SettingsRequest(tc.request), ack));
        ExpectAck(ack, cmdSetSettings);

        const Info after = GetInfo(c);
        const Settings& r = tc.request;
        EXPECT_EQ(after.triggerTime, (r.mask & sfTriggerTime) ? r.triggerTime : before.triggerTime);
        EXPECT_EQ(after.resetTime, (r.mask & sfResetTime) ? r.resetTime : before.resetTime);
        EXPECT_EQ(after.stopResets, (r.mask & sfStopResets) ? r.stopResets : before.stopResets);
        EXPECT_EQ(after.beeping, (r.mask & sfBeeping) ? r.beeping : before.beeping);
        // The clearing comes before the reset is counted. Starting from 2 resets, 0x2F gives 2 + 1
        // = 3, 0x37 gives 0 and 0x3F gives 0 + 1 = 1.
        EXPECT_EQ(after.resets, (tc.clears ? 0u : before.resets) + (tc.resets ? 1u : 0u));
        // Clearing the counters leaves the log alone: after 0x3F it holds 2 + 1 = 3 entries while
        // the resets counter is at 1.
        EXPECT_EQ(after.logEntries, before.logEntries + (tc.resets ? 1u : 0u));
        // Triggers go on counting between the requests, so there are bounds to check but no exact
        // value. After a clear the count starts near 0 and is still far below the base.
        if (tc.clears)
            EXPECT_LT(after.triggers, kTriggersBase);
        else
            EXPECT_GE(after.triggers, before.triggers);
    }
}

TEST_F(WdsimTest, ResetNowAppendsAnEntryStampedWithTheLocalTime)
{
    Start({"--log-entries", "2"});
    Client c(sim->Port());
    ASSERT_TRUE(c.Connected());
    const Info before = GetInfo(c);
    // The clock is read on both sides of the exchange, so the device's stamp has to fall on a
    // second from t0 to t1.
    const time_t t0 = std::time(nullptr);
    Frame ack{};
    ASSERT_TRUE(c.Exchange(SettingsRequest({0x2F, 5, 1, 0, 1, 0, 5}), ack));
    const time_t t1 = std::time(nullptr);
    ExpectAck(ack, cmdSetSettings);
    const Info after = GetInfo(c);

    // Two entries lie at indexes 0 and 1, so the new one is at index 2 with number 3.
    const LogEntry e = GetLogEntry(c, 2);
    EXPECT_EQ(e.index, 2u);
    EXPECT_EQ(e.entryNumber, 3u);
    // The entry carries the resets counter with its own reset already counted.
    EXPECT_EQ(e.counter, after.resets);
    EXPECT_GE(e.runTime, before.runTime);
    EXPECT_LE(e.runTime, after.runTime);
    // Day counted from 0, month 0-11, years since 2000.
    bool matched = false;
    // Trying every second of the span through localtime_r gets a change of minute, day or year
    // right, which a tolerance on single fields would not. tm_mday starts at 1 and tm_year at
    // 1900, so 5 March 2024 must be stamped day 4, month 2, year 124 + 1900 - 2000 = 24.
    for (time_t t = t0; t <= t1 && !matched; ++t) {
        struct tm lt;
        ASSERT_NE(localtime_r(&t, &lt), nullptr);
        matched = e.second == lt.tm_sec && e.minute == lt.tm_min && e.hour == lt.tm_hour &&
                  e.day == lt.tm_mday - 1 && e.month == lt.tm_mon && e.year == lt.tm_year + 1900 - 2000;
    }
    EXPECT_TRUE(matched) << "stamp " << int(e.year) << "-" << int(e.month) << "-" << int(e.day) << " "
                         << int(e.hour) << ":" << int(e.minute) << ":" << int(e.second);
}

TEST_F(WdsimTest, LogEntriesCarryTheirIndexAndPastTheEndIsZeros)
{
    Start({"--log-entries", "5"});
    Client c(sim->Port());
    ASSERT_TRUE(c.Connected());
    uint32_t previousRunTime = 0;
    for (uint32_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const LogEntry e = GetLogEntry(c, i);
        EXPECT_EQ(e.index, i);
        EXPECT_EQ(e.entryNumber, i + 1);
        EXPECT_EQ(e.counter, i + 1);
        // Strictly greater, and previousRunTime starts at 0, so the first entry must have a
        // non-zero run time too.
        EXPECT_GT(e.runTime, previousRunTime);
        previousRunTime = e.runTime;
        EXPECT_LE(e.second, 59);
        EXPECT_LE(e.minute, 59);
        EXPECT_LE(e.hour, 23);
        // Counted from 0, so 30 is the 31st of a month.
        EXPECT_LE(e.day, 30);
        EXPECT_LE(e.month, 11);
    }
    // With five entries, 5 is the first index past the end, and 0xFFFFFFFF is the largest the
    // field can hold. The device still answers and repeats the index; the entry number 0 marks the
    // end.
    for (uint32_t index : {5u, 6u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(index);
        const LogEntry e = GetLogEntry(c, index);
        EXPECT_EQ(e.index, index);
        EXPECT_EQ(e.entryNumber, 0u);
        EXPECT_EQ(e.counter, 0u);
        EXPECT_EQ(e.runTime, 0u);
        // The bytes are added as int, so the sum cannot wrap round to 0: it is 0 when every one of
        // them is.
        EXPECT_EQ(e.second + e.minute + e.hour + e.day + e.month + e.year, 0);
    }
}

TEST_F(WdsimTest, ClearLogEmptiesTheLogAndNumberingStartsAgain)
{
    Start({"--log-entries", "4"});
    Client c(sim->Port());
    ASSERT_TRUE(c.Connected());
    // Makes sure that there is a log to clear, or the 0 further down would prove nothing.
    ASSERT_EQ(GetInfo(c).logEntries, 4u);
    Frame ack{};
    ASSERT_TRUE(c.Exchange(Request(cmdClearLog), ack));
    ExpectAck(ack, cmdClearLog);
    const Info cleared = GetInfo(c);
    EXPECT_EQ(cleared.logEntries, 0u);
    EXPECT_EQ(cleared.resets, 4u) << "clearing the log leaves the counters";
    EXPECT_EQ(GetLogEntry(c, 0).entryNumber, 0u);

    ASSERT_TRUE(c.Exchange(SettingsRequest({0x2F, 5, 1, 0, 1, 0, 5}), ack));
    EXPECT_EQ(GetInfo(c).logEntries, 1u);
    const LogEntry e = GetLogEntry(c, 0);
    // The two numbers, equal in the prepared entries, part here: numbering starts again at 1,
    // while the resets counter was left at 4 and this reset makes it 5.
    EXPECT_EQ(e.entryNumber, 1u);
    EXPECT_EQ(e.counter, 5u);
}

TEST_F(WdsimTest, RecordFileHoldsEveryCompleteReceivedFrame)
{
    const std::string path = TempPath("record");
    Start({"--record", path});
    Frame bad = Request(cmdClearLog);
    // One flipped bit is enough to make the stored CRC differ from the computed one, whatever its
    // value.
    bad[51] ^= 0x01;
    const Frame info = Request(cmdGetInfo);
    const Frame settings = SettingsRequest({0x27, 7, 1, 1, 0, 0, 8});
    {
        Client c(sim->Port());
        ASSERT_TRUE(c.Connected());
        Frame reply{};
        ASSERT_TRUE(c.Exchange(info, reply));
        // Sent without waiting for a reply, because a frame with a bad CRC gets none and Exchange
        // would sit out its timeout.
        ASSERT_TRUE(c.Send(bad));
        // The ack for the frame after the bad one shows that both were taken.
        ASSERT_TRUE(c.Exchange(settings, reply));
        ExpectAck(reply, cmdSetSettings);
        ASSERT_TRUE(c.SendBytes(info.data(), 30));  // cut off by the close
    }
    // Another process writes the file, so its lines may show up late. The wait accepts more than
    // three as well and leaves the exact count to the checks below.
    ASSERT_TRUE(WaitUntil([&] { return ReadRecordedLines(path).size() >= 3; }, milliseconds(5000)));
    sim->Stop();
    EXPECT_EQ(sim->ExitCode(), 0);

    std::ifstream in(path);
    // 53 bytes at two hex digits make 106 characters, followed by the verdict on the CRC.
    const std::regex lineForm("[0-9a-f]{106} (ok|bad)");
    std::string line;
    int lines = 0;
    // The cap bounds the failure messages should the file be far too long; the count below then
    // fails anyway.
    while (std::getline(in, line) && lines < 100) {
        ++lines;
        EXPECT_TRUE(std::regex_match(line, lineForm)) << line;
    }
    EXPECT_EQ(lines, 3);

    const auto recorded = ReadRecordedLines(path);
    ASSERT_EQ(recorded.size(), 3u);
    // The same order as sent above. The 30 bytes cut off by the close have no place in it, as an
    // incomplete frame is not recorded.
    const Frame* sent[] = {&info, &bad, &settings};
    const bool verdicts[] = {true, false, true};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(recorded[i].bytes, std::vector<uint8_t>(sent[i]->begin(), sent[i]->end()));
        EXPECT_EQ(recorded[i].crcOk, verdicts[i]);
    }
    // ReadRecordedFrames returns the bytes without a verdict and keeps frames with a bad CRC, so
    // the bad one is at index 1 here too.
    EXPECT_EQ(ReadRecordedFrames(path)[1], recorded[1].bytes);
    std::remove(path.c_str());
}

TEST_F(WdsimTest, RejectedRequestsGetNoReplyAndChangeNothing)
{
    // Works on a copy of the frame. 0 spoils the low CRC byte; 1 swaps the two, which a server
    // reading them in the wrong order would accept.
    auto broken = [](Frame f, int how) {
        if (how == 0)
            f[51] ^= 0x5A;
        else if (how == 1)
            std::swap(f[51], f[52]);
        return f;
    };
    Frame unknownCode{};
    // The CRC is sealed correctly afterwards, so the command code is the sole reason to reject
    // this frame.
    unknownCode[0] = 9;
    SealCrc(unknownCode.data());
    // Asks for every setting and both actions with values unlike the current ones, so whatever got
    // through would show in the comparisons below.
    const Settings everything{0x3F, 11, 0, 1, 1, 1, 22};
    struct Case {
        const char* name;
        Frame frame;
        bool crcGood;
    };
    const Case cases[] = {
        {"settings, wrong crc", broken(SettingsRequest(everything), 0), false},
        {"settings, crc bytes swapped", broken(SettingsRequest(everything), 1), false},
        {"clear log, wrong crc", broken(Request(cmdClearLog), 0), false},
        {"log entry, wrong crc", broken(Request(cmdGetLogEntry, 1), 0), false},
        {"unknown command code, good crc", unknownCode, true},
    };
    Start({"--log-entries", "3"});
    Client c(sim->Port());
    ASSERT_TRUE(c.Connected());
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // Confirms that the frame is wrong in the way its name says; swapping two equal CRC bytes,
        // for one, would leave it valid.
        ASSERT_EQ(CrcGood(tc.frame.data()), tc.crcGood);
        const Info before = GetInfo(c);
        ASSERT_TRUE(c.Send(tc.frame));
        // Replies keep order: the next frame must answer the next request.
        const Info after = GetInfo(c);
        EXPECT_EQ(after.triggerTime, before.triggerTime);
        EXPECT_EQ(after.resetTime, before.resetTime);
        EXPECT_EQ(after.beeping, before.beeping);
        EXPECT_EQ(after.stopResets, before.stopResets);
        EXPECT_EQ(after.resets, before.resets);
        EXPECT_GE(after.triggers, before.triggers);
        // One simulator serves all the cases, so the count must still be the 3 it started with
        // after each of them.
        EXPECT_EQ(after.logEntries, 3u);
    }
}

TEST_F(WdsimTest, SurvivesJunkAndPartialFramesAndServesOthersMeanwhile)
{
    Start({"--log-entries", "1"});
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(12345);
    {
        Client junk(sim->Port());
        ASSERT_TRUE(junk.Connected());
        // 40 frames' worth and 11 bytes more, 2131 in all, so the stream breaks off inside a
        // frame.
        std::vector<uint8_t> bytes(53 * 40 + 11);
        for (auto& b : bytes)
            b = static_cast<uint8_t>(rng());
        ASSERT_TRUE(junk.SendBytes(bytes.data(), bytes.size()));
    }
    {
        Client partial(sim->Port());
        ASSERT_TRUE(partial.Connected());
        // A complete request would reset the device. It is cut one byte short, at 52 of 53, and
        // the resets count of 1 checked below shows that it did not run.
        const Frame settings = SettingsRequest({0x2F, 1, 1, 1, 1, 0, 1});
        ASSERT_TRUE(partial.SendBytes(settings.data(), 52));
    }
    // A client that never reads its replies must not stall the others.
    Client hog(sim->Port());
    ASSERT_TRUE(hog.Connected());
    hog.SetTimeout(milliseconds(200));
    const Frame info = Request(cmdGetInfo);
    // Goes on until a send fails after the 200 ms timeout, or 4000 requests, 212000 bytes, are
    // out. The connection stays open to the end of the test, so the unread replies are pending
    // while the others are served.
    for (int i = 0; i < 4000 && hog.Send(info); ++i) {
    }

    Client a(sim->Port());
    Client b(sim->Port());
    ASSERT_TRUE(a.Connected());
    ASSERT_TRUE(b.Connected());
    const Info start = GetInfo(b);
    EXPECT_EQ(start.resets, 1u) << "the cut-off reset request must not have run";
    Frame ack{};
    ASSERT_TRUE(a.Exchange(SettingsRequest({0x2F, 1, 1, 1, 1, 0, 1}), ack));
    ExpectAck(ack, cmdSetSettings);
    // Read over the other connection: the clients share one device, so b must see the reset that a
    // asked for.
    const Info seen = GetInfo(b);
    EXPECT_EQ(seen.resets, 2u);
    EXPECT_EQ(seen.logEntries, 2u);

    // A request that arrives over several reads is assembled.
    const Frame entry = Request(cmdGetLogEntry, 1);
    // The pieces of 10, 30 and 13 bytes add up to 53; the pauses let the server read them one by
    // one.
    ASSERT_TRUE(a.SendBytes(entry.data(), 10));
    std::this_thread::sleep_for(milliseconds(30));
    ASSERT_TRUE(a.SendBytes(entry.data() + 10, 30));
    std::this_thread::sleep_for(milliseconds(30));
    ASSERT_TRUE(a.SendBytes(entry.data() + 40, 13));
    Frame reply{};
    ASSERT_TRUE(a.Receive(reply));
    EXPECT_EQ(reply[0], cmdGetLogEntry);
    EXPECT_EQ(Get32(&reply[1]), 1u);
    // Index 1 is the entry added by the reset above, since the simulator started with one entry.
    EXPECT_EQ(Get32(&reply[5]), 2u);
}

TEST_F(WdsimTest, SigintAndSigtermEndItWithStatusZero)
{
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        Start();
        Client c(sim->Port());
        ASSERT_TRUE(c.Connected());
        GetInfo(c);  // accepted, so the end shows as an orderly close
        ASSERT_EQ(kill(sim->Pid(), sig), 0);
        Frame f{};
        // No request is pending, so nothing but the end of the process can end this receive early.
        // PeerClosed then tells that end from a timeout.
        EXPECT_FALSE(c.Receive(f));
        EXPECT_TRUE(c.PeerClosed());
        sim->Stop();
        // By default either signal would kill the process without an exit status, so 0 shows that
        // the simulator handles them and ends by itself.
        EXPECT_EQ(sim->ExitCode(), 0);
    }
}

TEST(WdsimFaults, EachFaultModeDoesWhatItSays)
{
    using Check = std::function<void(uint16_t port, const std::string& record)>;
    // Each check gets the port of a simulator started with its args, and the path of the record
    // file, which matters to those that must know what the simulator received.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        Check check;
    };
    const Case cases[] = {
        {"bad-crc", {"--fault", "bad-crc"},
         [](uint16_t port, const std::string&) {
             Client c(port);
             Frame r{};
             ASSERT_TRUE(c.Exchange(Request(cmdGetInfo), r));
             EXPECT_EQ(r[0], cmdGetInfo);
             // The payload is still right, so the CRC is the one thing wrong with this reply.
             EXPECT_EQ(DecodeInfo(r).triggerTime, kDefaultTriggerTime);
             EXPECT_FALSE(CrcGood(r.data()));
         }},
        {"swap-crc", {"--fault", "swap-crc"},
         [](uint16_t port, const std::string&) {
             Client c(port);
             Frame r{};
             ASSERT_TRUE(c.Exchange(Request(cmdClearLog), r));
             Frame good{};
             good[0] = cmdClearLog;
             SealCrc(good.data());
             // Swapping shows only if the two bytes differ, so this has to hold before the checks
             // below mean anything.
             ASSERT_NE(good[51], good[52]);
             EXPECT_EQ(r[51], good[52]);
             EXPECT_EQ(r[52], good[51]);
             EXPECT_FALSE(CrcGood(r.data()));
         }},
        {"pieces", {"--fault", "pieces", "--piece-pause-ms", "200"},
         [](uint16_t port, const std::string&) {
             Client c(port);
             const auto t0 = Clock::now();
             ASSERT_TRUE(c.Send(Request(cmdGetInfo)));
             Frame r{};
             std::vector<size_t> reads;
             ASSERT_TRUE(c.Receive(r, &reads));
             // 400 ms are two pauses of 200 ms. The number of reads is held to a looser bound of
             // two, as pieces may be joined on their way to recv.
             EXPECT_GE(Clock::now() - t0, milliseconds(400));
             ASSERT_GE(reads.size(), 2u);
             EXPECT_LT(reads[0], 53u);
             EXPECT_EQ(r[0], cmdGetInfo);
             EXPECT_TRUE(CrcGood(r.data()));
         }},
        {"delay", {"--delay-ms", "300"},
         [](uint16_t port, const std::string&) {
             Client c(port);
             const auto t0 = Clock::now();
             Frame r{};
             ASSERT_TRUE(c.Exchange(Request(cmdGetInfo), r));
             EXPECT_GE(Clock::now() - t0, milliseconds(300));
             EXPECT_TRUE(CrcGood(r.data()));
         }},
        {"unknown-cmd", {"--fault", "unknown-cmd"},
         [](uint16_t port, const std::string&) {
             Client c(port);
             Frame r{};
             ASSERT_TRUE(c.Exchange(Request(cmdGetInfo), r));
             EXPECT_EQ(r[0], 7);
             // The CRC fits the changed code, so a client can reject this reply by its command
             // code but not by the CRC.
             EXPECT_TRUE(CrcGood(r.data()));
         }},
        {"unsolicited", {"--fault", "unsolicited", "--unsolicited-ms", "100"},
         [](uint16_t port, const std::string& record) {
             Client c(port);
             // The client sends nothing; both frames come by themselves and hold a real status.
             for (int i = 0; i < 2; ++i) {
                 Frame r{};
                 ASSERT_TRUE(c.Receive(r));
                 EXPECT_EQ(r[0], cmdGetInfo);
                 EXPECT_TRUE(CrcGood(r.data()));
                 EXPECT_GE(DecodeInfo(r).runTime, kRunTimeBase);
             }
             EXPECT_TRUE(ReadRecordedLines(record).empty()) << "nothing was asked";
         }},
        {"close-after", {"--close-after", "2"},
         [](uint16_t port, const std::string&) {
             Client c(port);
             Frame r{};
             ASSERT_TRUE(c.Exchange(Request(cmdGetInfo), r));
             ASSERT_TRUE(c.Exchange(Request(cmdClearLog), r));
             ExpectAck(r, cmdClearLog);
             // Both requests are answered in full before the close, so the limit counts exchanges
             // and does not cut off the last reply.
             EXPECT_FALSE(c.Receive(r));
             EXPECT_TRUE(c.PeerClosed());
         }},
        {"garbage", {"--fault", "garbage"},
         [](uint16_t port, const std::string&) {
             Client c(port);
             uint8_t junk[17];
             // Taking exactly the 17 bytes leaves the stream at the start of the reply, which the
             // exchange below then reads whole.
             ASSERT_EQ(c.ReceiveBytes(junk, sizeof junk), sizeof junk) << "bytes arrive unasked";
             Frame r{};
             ASSERT_TRUE(c.Exchange(Request(cmdGetInfo), r));
             EXPECT_EQ(r[0], cmdGetInfo);
             EXPECT_TRUE(CrcGood(r.data())) << "the reply follows the 17 bytes whole";
         }},
        {"silent", {"--fault", "silent"},
         [](uint16_t port, const std::string& record) {
             Client c(port);
             ASSERT_TRUE(c.Send(SettingsRequest({0x2F, 1, 1, 1, 1, 0, 1})));
             // The recorded line proves that the request was taken, so the silence afterwards is
             // not just a late arrival.
             ASSERT_TRUE(WaitUntil([&] { return ReadRecordedLines(record).size() == 1; }, milliseconds(5000)));
             // Shorter than the default 3 s, because here the timeout running out is the expected
             // result.
             c.SetTimeout(milliseconds(300));
             Frame r{};
             EXPECT_EQ(c.ReceiveBytes(r.data(), r.size()), 0u);
             EXPECT_FALSE(c.PeerClosed());
         }},
        // Switch bytes as given: from the start, then as a request sent them
        // (without the fault any non-zero byte is stored as 1).
        {"keep-switch-bytes", {"--fault", "keep-switch-bytes", "--beeping", "2", "--stop-resets", "255"},
         [](uint16_t port, const std::string&) {
             Client c(port);
             Frame r{};
             ASSERT_TRUE(c.Exchange(Request(cmdGetInfo), r));
             EXPECT_EQ(DecodeInfo(r).beeping, 2);
             EXPECT_EQ(DecodeInfo(r).stopResets, 255);
             // The mask names just the two switch bytes, so the zero times in this request are not
             // applied.
             ASSERT_TRUE(c.Exchange(SettingsRequest({sfBeeping | sfStopResets, 0, 7, 2, 0, 0, 0}), r));
             ASSERT_TRUE(c.Exchange(Request(cmdGetInfo), r));
             EXPECT_EQ(DecodeInfo(r).beeping, 7);
             EXPECT_EQ(DecodeInfo(r).stopResets, 2);
         }},
        {"refuse", {"--fault", "refuse"},
         [](uint16_t port, const std::string&) {
             // The simulator still reports a port in this mode, which is why the Ok check before
             // passes, but a connection to it is refused.
             Client c(port);
             EXPECT_FALSE(c.Connected());
             EXPECT_EQ(c.ConnectErrno(), ECONNREFUSED);
         }},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        const std::string record = TempPath((std::string("fault_") + tc.name).c_str());
        std::vector<std::string> args = tc.args;
        // Added to every case, though just the unsolicited and silent checks read the file.
        args.insert(args.end(), {"--record", record});
        WdsimProcess sim(args);
        ASSERT_TRUE(sim.Ok());
        tc.check(sim.Port(), record);
        sim.Stop();
        // Whatever the fault, the simulator must still end in an orderly way.
        EXPECT_EQ(sim.ExitCode(), 0);
        std::remove(record.c_str());
    }
}

// Ten thousand devices, each its own port and state: the first, one in the
// middle and the last answer.
TEST(WdsimScale, TenThousandDevicesEachAnswer)
{
    // Ten thousand free ports in a row may be taken for a moment by the
    // simulators of tests running beside this one: a few bounded tries.
    std::unique_ptr<WdsimProcess> started;
    // Ends at the first simulator that starts. Five tries have four pauses of 500 ms between them,
    // so the waiting adds 2 s at most.
    for (int attempt = 0; attempt < 5 && !(started && started->Ok()); ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        started = std::make_unique<WdsimProcess>(std::vector<std::string>{"--devices", "10000"});
    }
    const WdsimProcess& sim = *started;
    ASSERT_TRUE(sim.Ok());
    // The ports follow each other from sim.Port(), so the last device is at that port plus 9999.
    // For that to fit in 16 bits the first port can be 55536 at most.
    for (int d : {0, 4321, 9999}) {
        TWdSession client("127.0.0.1", static_cast<uint16_t>(sim.Port() + d), std::chrono::seconds(5));
        TWDGStatus status;
        EXPECT_TRUE(client.GetStatus(status)) << "device " << d << ": " << client.ErrorText();
    }
}

TEST(WdsimCommandLine, HelpAndBadOptions)
{
    struct Case {
        std::string args;
        int status;
        const char* mustMention;
        std::string shell{};  // run before it in the same shell
    };
    // A value that an option does not accept gives status 2, while an address that cannot be bound
    // or too few open files gives 1. Some values lie just past their limit: 21 characters for the
    // 20-byte port name, 256 for a switch byte.
    const Case cases[] = {
        {"--help", 0, "index past the end"},
        {"--port 70000", 2, "--port"},
        {"--fault nonsense", 2, "nonsense"},
        {"--comm-port 123456789012345678901", 2, "--comm-port"},
        {"--stop-resets 256", 2, "--stop-resets"},
        {"--bind not.an.address", 1, "--bind"},
        {"--bind ::1::2", 1, "--bind"},
        {"--devices 20001", 2, "--devices"},
        // A hard limit on open files below what the devices need is named.
        {"--devices 1000", 1, "1000 devices need 1256 open files, but this process may open only 300 (hard limit 300)",
         "ulimit -n 300; "},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.args);
        // The shell part runs first, so a lowered ulimit is inherited by the simulator, which
        // cannot raise a hard limit without privileges. Should the simulator start serving instead
        // of failing, timeout ends it after 10 s and the status is not the expected one. Joining
        // stderr to stdout puts the error texts into the pipe.
        const std::string cmd = tc.shell + "timeout 10 " + std::string(WDSIM_PATH) + " " + tc.args + " 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char buf[512];
        size_t n = 0;
        // Reads to the end before pclose, because closing the pipe early could end the writer by
        // SIGPIPE and change the status. The size check bounds the output kept.
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0 && out.size() < 100000)
            out.append(buf, n);
        const int status = pclose(p);
        // pclose returns a wait status, from which WEXITSTATUS may be taken only after a normal
        // exit.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), tc.status);
        EXPECT_NE(out.find(tc.mustMention), std::string::npos) << out;
    }
}

// --bind takes an IPv6 address too, with or without brackets, and then
// listens there only.
TEST(WdsimCommandLine, ListensOnIpv6Loopback)
{
    for (const char* bind : {"::1", "[::1]"}) {
        SCOPED_TRACE(bind);
        WdsimProcess sim({"--bind", bind, "--comm-port", "COM6"});
        ASSERT_TRUE(sim.Ok());
        // The client takes the address without brackets in both rounds; they are a spelling of the
        // option.
        TWdSession v6("::1", sim.Port(), milliseconds(3000));
        TWDGStatus status;
        ASSERT_TRUE(v6.GetStatus(status)) << v6.ErrorText();
        EXPECT_STREQ(status.commPort, "COM6");
        TWdSession v4("127.0.0.1", sim.Port(), milliseconds(3000));
        EXPECT_FALSE(v4.Connect());
        // Refused, not timed out: nobody listens on this port over IPv4.
        EXPECT_EQ(v4.LastError(), TWdError::Refused) << v4.ErrorText();
    }
}

}  // namespace
