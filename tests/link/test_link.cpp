// The link thread against the simulator on loopback: connection texts, frame
// assembly, CRC checks, filing of replies and the reset-log fetch.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "Config.h"
#include "LinkTestSupport.h"
#include "LoopbackPorts.h"
#include "Sentrova.h"
#include "TempFiles.h"
#include "WaitUntil.h"
#include "WatchdogClass.h"
#include "WdsimProcess.h"

namespace {

using Texts = std::vector<std::string>;

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Watchdogs = new TWatchdog();
        Config = new TConfig("Settings.ini", dir.Path() + "/client");
        Config->ConnectDelay = 5;
    }

    void TearDown() override
    {
        StopLink();
        delete Watchdogs;
        Watchdogs = nullptr;
        delete Config;
        Config = nullptr;
    }

    uint32_t AddWatchdog(const char* name, const std::string& address, uint16_t port)
    {
        const int index = Watchdogs->Add(name);
        Watchdogs->SetAddress(static_cast<uint32_t>(index), address.c_str());
        Watchdogs->SetPort(static_cast<uint32_t>(index), port);
        return static_cast<uint32_t>(index);
    }

    void StartLink(unsigned long index, const wxString& address, unsigned long port)
    {
        TSentrovaParams params;
        params.wdIndex = index;
        params.address = address;
        params.port = port;
        params.view = &view;
        link = std::make_unique<TSentrova>(&params);
        ASSERT_EQ(link->Create(), wxTHREAD_NO_ERROR);
        ASSERT_EQ(link->Run(), wxTHREAD_NO_ERROR);
        running = true;
    }

    void StartLink(uint16_t port) { StartLink(0, "127.0.0.1", port); }

    void StopLink()
    {
        if (link && running) {
            link->stopRequested = true;
            link->Wait();
        }
        running = false;
        link.reset();
    }

    bool WaitConnected() { return WaitUntil([this] { return link->connected.load(); }); }
    bool WaitEnded() { return WaitUntil([this] { return !link->IsRunning(); }); }

    TWDGData* Record(uint32_t index = 0) { return Watchdogs->GetWDGData(index); }

    // Sends a request once the transmit slot is free.
    void Send(const TWDGProtocol& frame)
    {
        ASSERT_TRUE(WaitUntil([&] { return link->write(&frame) == static_cast<int>(WDG_FRAME_SIZE); }));
    }

    void GetInfo()
    {
        Watchdogs->DataUpdated = false;
        Send(TWDGProtocol::GetInfoRequest());
        ASSERT_TRUE(WaitUntil([] { return Watchdogs->DataUpdated.load(); }));
    }

    TempDir dir;
    RecordingView view;
    std::unique_ptr<TSentrova> link;
    bool running = false;
};

TEST_F(LinkTest, GoodServerReportsConnectingConnectedDisconnected)
{
    WdsimProcess sim;
    ASSERT_TRUE(sim.Ok());
    AddWatchdog("a", "127.0.0.1", sim.Port());
    StartLink(sim.Port());
    ASSERT_TRUE(WaitConnected());
    StopLink();
    EXPECT_EQ(view.Texts("connection"), (Texts{"Connecting...", "Connected", "Disconnected"}));
}

// How a connection attempt ends, by server and connection delay. A delay of N
// gives N + 1 waits of 100 ms, so even 0 gives a listening server one wait.
TEST_F(LinkTest, ConnectOutcomes)
{
    WdsimProcess healthy;
    ASSERT_TRUE(healthy.Ok());
    RefusingPort refusing;
    UnansweredListener unanswered;
    const Texts connects{"Connecting...", "Connected", "Disconnected"};
    const Texts fails{"Connecting...", "Disconnected"};
    struct Case {
        const char* name;
        wxString address;
        unsigned long port;
        uint32_t connectDelay;
        const Texts& texts;
    } cases[] = {
        {"healthy, delay 0", "127.0.0.1", healthy.Port(), 0, connects},
        {"healthy, delay 5", "127.0.0.1", healthy.Port(), 5, connects},
        {"refused", "127.0.0.1", refusing.Port(), 1000, fails},  // ends at once, not after the delay
        {"never accepted, delay 0", "127.0.0.1", unanswered.Port(), 0, fails},
        {"does not resolve", "no-such-host.invalid", 80, 3, fails},
        {"no address", "", 4294967295ul, 3, fails},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view.Clear();
        Config->ConnectDelay = c.connectDelay;
        StartLink(0, c.address, c.port);
        if (c.texts == connects) {
            EXPECT_TRUE(WaitConnected());
            EXPECT_TRUE(WaitUntil([this] { return view.Texts("connection").size() == 2; }));
        } else {
            EXPECT_TRUE(WaitEnded());
        }
        StopLink();
        EXPECT_EQ(view.Texts("connection"), c.texts);
    }
}

// The target rule holds in the link itself: an entry no watchdog can have
// never reaches what listens on this machine, and a port is never folded
// into 1-65535.
TEST_F(LinkTest, EntriesNoWatchdogCanHaveAreNeverConnected)
{
    const std::string accepted = dir.Path() + "/accepted.txt";
    WdsimProcess sim({"--connections", accepted});
    ASSERT_TRUE(sim.Ok());
    const unsigned long port = sim.Port();
    const struct {
        const char* name;
        wxString address;
        unsigned long port;
    } cases[] = {
        {"IPv4 unspecified", "0.0.0.0", port},
        {"IPv6 unspecified", "::", port},
        {"IPv6 unspecified in brackets", "[::]", port},
        {"port above 65535", "127.0.0.1", port + 65536},
        {"port above 32 bits", "127.0.0.1", port + (1ul << 32)},
        {"port 0", "127.0.0.1", 0},
    };
    const Texts fails{"Connecting...", "Disconnected"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view.Clear();
        StartLink(0, c.address, c.port);
        EXPECT_TRUE(WaitEnded());
        EXPECT_FALSE(link->everConnected);
        StopLink();
        EXPECT_EQ(view.Texts("connection"), fails);
    }
    EXPECT_EQ(ReadAll(accepted), "");
    // The simulator was there to be reached all along.
    view.Clear();
    StartLink(0, "127.0.0.1", port);
    EXPECT_TRUE(WaitConnected());
    StopLink();
    EXPECT_TRUE(WaitUntil([&] { return ReadAll(accepted) == "accept " + std::to_string(port) + "\n"; }))
        << ReadAll(accepted);
}

// The link connects through the session, so an IPv6 server is reached as an
// IPv4 one is, the address written bare or in brackets.
TEST_F(LinkTest, ReachesAnIpv6Server)
{
    WdsimProcess sim({"--bind", "::1", "--comm-port", "COM6"});
    ASSERT_TRUE(sim.Ok());
    AddWatchdog("six", "::1", sim.Port());
    for (const char* address : {"::1", "[::1]"}) {
        SCOPED_TRACE(address);
        view.Clear();
        Record()->StoreStatus(TWDGStatus());  // nothing left from the pass before
        StartLink(0, address, sim.Port());
        ASSERT_TRUE(WaitConnected());
        GetInfo();
        EXPECT_STREQ(Record()->CommPort(), "COM6");
        StopLink();
        EXPECT_EQ(view.Texts("connection"), (Texts{"Connecting...", "Connected", "Disconnected"}));
    }
}

TEST_F(LinkTest, StopWhileConnectingReturns)
{
    UnansweredListener unanswered;
    Config->ConnectDelay = 4294967295u;  // -1 in the settings file: wait until stopped
    StartLink(0, "127.0.0.1", unanswered.Port());
    ASSERT_FALSE(WaitUntil([this] { return !link->IsRunning(); }, std::chrono::milliseconds(300)));
    StopLink();  // a hang here fails the test through its time limit
    EXPECT_EQ(view.Texts("connection"), (Texts{"Connecting...", "Disconnected"}));
}

TEST_F(LinkTest, LostConnectionEndsTheThread)
{
    WdsimProcess sim({"--close-after", "1"});
    ASSERT_TRUE(sim.Ok());
    AddWatchdog("a", "127.0.0.1", sim.Port());
    StartLink(sim.Port());
    ASSERT_TRUE(WaitConnected());
    Send(TWDGProtocol::GetInfoRequest());
    EXPECT_TRUE(WaitEnded());
    EXPECT_FALSE(link->connected);
    EXPECT_EQ(view.Texts("connection"), (Texts{"Connecting...", "Connected", "Disconnected"}));
}

TEST_F(LinkTest, InfoReplyIsFiledAndReported)
{
    WdsimProcess sim({"--comm-port", "COM7", "--log-entries", "4"});
    ASSERT_TRUE(sim.Ok());
    AddWatchdog("a", "127.0.0.1", sim.Port());
    StartLink(sim.Port());
    ASSERT_TRUE(WaitConnected());
    GetInfo();
    EXPECT_STREQ(Record()->CommPort(), "COM7");
    EXPECT_EQ(Record()->logEntries, 4u);
    EXPECT_TRUE(WaitUntil([this] { return view.Texts("info") == Texts{"Info received"}; }));
}

TEST_F(LinkTest, ReplyInPiecesIsAssembled)
{
    WdsimProcess sim({"--fault", "pieces", "--log-entries", "2"});
    ASSERT_TRUE(sim.Ok());
    AddWatchdog("a", "127.0.0.1", sim.Port());
    StartLink(sim.Port());
    ASSERT_TRUE(WaitConnected());
    GetInfo();
    EXPECT_EQ(Record()->logEntries, 2u);
}

// Replies that must change nothing: no record value, no flag, no text.
TEST_F(LinkTest, BadOrUnknownRepliesChangeNothing)
{
    for (const char* fault : {"bad-crc", "swap-crc", "unknown-cmd"}) {
        SCOPED_TRACE(fault);
        WdsimProcess sim({"--fault", fault, "--log-entries", "3"});
        ASSERT_TRUE(sim.Ok());
        while (Watchdogs->GetCount() > 0)
            Watchdogs->Delete(0);
        AddWatchdog("a", "127.0.0.1", sim.Port());
        view.Clear();
        StartLink(sim.Port());
        ASSERT_TRUE(WaitConnected());
        Watchdogs->DataUpdated = false;
        Send(TWDGProtocol::GetInfoRequest());
        Send(TWDGProtocol::ClearLogRequest());  // a second exchange after the first reply was handled
        Send(TWDGProtocol::GetInfoRequest());
        // The simulator's reply is back well before this; nothing may be filed.
        EXPECT_FALSE(WaitUntil([] { return Watchdogs->DataUpdated.load(); }, std::chrono::milliseconds(300)));
        EXPECT_EQ(Record()->logEntries, 0u);
        EXPECT_STREQ(Record()->CommPort(), "");
        EXPECT_TRUE(view.Texts("info").empty());
        StopLink();
    }
}

TEST_F(LinkTest, WriteUsesSlotOneFirstAndRefusesWhilePending)
{
    TSentrovaParams params;
    TSentrova idle(&params);  // never run: nothing drains the slot
    const TWDGProtocol frame = TWDGProtocol::GetInfoRequest();
    EXPECT_EQ(idle.write(&frame), 53);
    EXPECT_EQ(idle.TxSlot(), 1);
    EXPECT_TRUE(idle.TxPending());
    EXPECT_EQ(idle.write(&frame), 0);
    EXPECT_EQ(idle.TxSlot(), 1);
    TWDGProtocol out;
    EXPECT_EQ(idle.read(&out), 0);

    WdsimProcess sim;
    ASSERT_TRUE(sim.Ok());
    AddWatchdog("a", "127.0.0.1", sim.Port());
    StartLink(sim.Port());
    ASSERT_TRUE(WaitConnected());
    ASSERT_EQ(link->write(&frame), 53);
    const uint8_t first = link->TxSlot();
    ASSERT_TRUE(WaitUntil([this] { return !link->TxPending(); }));
    EXPECT_EQ(link->write(&frame), 53);
    EXPECT_NE(link->TxSlot(), first);
}

TEST_F(LinkTest, LogFetchFromFirstOfThree)
{
    WdsimProcess sim({"--log-entries", "3"});
    ASSERT_TRUE(sim.Ok());
    AddWatchdog("a", "127.0.0.1", sim.Port());
    StartLink(sim.Port());
    ASSERT_TRUE(WaitConnected());
    GetInfo();
    // An old local log is replaced by the fetch.
    TWDLogItemClient old{};
    Record()->AddLogItem(&old);

    Watchdogs->GettingLog = true;
    Send(TWDGProtocol::GetLogEntryRequest(0));
    ASSERT_TRUE(WaitUntil([] { return !Watchdogs->GettingLog; }));
    EXPECT_EQ(Record()->GetLogItemsCount(), 3u);
    EXPECT_EQ(view.Texts("log"), (Texts{"getting  2/ 3 entry...", "getting  3/ 3 entry..."}));
}

TEST_F(LinkTest, LogFetchStoppedByClearingTheFlag)
{
    WdsimProcess sim({"--log-entries", "3", "--fault", "delay", "--delay-ms", "200"});
    ASSERT_TRUE(sim.Ok());
    AddWatchdog("a", "127.0.0.1", sim.Port());
    StartLink(sim.Port());
    ASSERT_TRUE(WaitConnected());
    GetInfo();
    Watchdogs->DataUpdated = false;
    Watchdogs->GettingLog = true;
    Send(TWDGProtocol::GetLogEntryRequest(0));
    Watchdogs->GettingLog = false;  // "Stop it" before the reply is back
    ASSERT_TRUE(WaitUntil([] { return Watchdogs->DataUpdated.load(); }));
    EXPECT_EQ(Record()->GetLogItemsCount(), 1u);  // the reply on its way is still filed
    EXPECT_FALSE(Watchdogs->GettingLog);
    EXPECT_TRUE(view.Texts("log").empty());
}

// A fetch belongs to its link: when the link ends, by a lost connection or
// by its owner, the fetch ends with it and the window is told to redraw.
TEST_F(LinkTest, FetchEndsWithItsLink)
{
    struct Case {
        const char* name;
        std::vector<std::string> simArgs;
        bool ownerStops;
    } cases[] = {
        {"connection lost", {"--log-entries", "300", "--close-after", "20"}, false},
        {"stopped by its owner", {"--log-entries", "300", "--delay-ms", "50"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WdsimProcess sim(c.simArgs);
        ASSERT_TRUE(sim.Ok());
        while (Watchdogs->GetCount() > 0)
            Watchdogs->Delete(0);
        AddWatchdog("a", "127.0.0.1", sim.Port());
        StartLink(sim.Port());
        ASSERT_TRUE(WaitConnected());
        GetInfo();
        Watchdogs->GettingLog = true;
        Send(TWDGProtocol::GetLogEntryRequest(0));
        ASSERT_TRUE(WaitUntil([this] { return Record()->GetLogItemsCount() >= 3; }));
        if (c.ownerStops) {
            ASSERT_TRUE(Watchdogs->GettingLog);
            Watchdogs->DataUpdated = false;
            StopLink();
            EXPECT_TRUE(Watchdogs->DataUpdated);  // the window redraws the log area
        } else {
            ASSERT_TRUE(WaitUntil([this] { return !link->connected; }));
        }
        EXPECT_FALSE(Watchdogs->GettingLog);
        EXPECT_LT(Record()->GetLogItemsCount(), 300u);  // ended, not finished
        StopLink();
    }
}

// After "Setings are set" the link reads the status back once and names every
// field the device does not hold as sent.
TEST_F(LinkTest, SettingsAreReadBackOnce)
{
    TempDir recordDir;
    for (const bool applies : {true, false}) {
        SCOPED_TRACE(applies ? "device applies" : "device ignores");
        const std::string record = recordDir.Path() + (applies ? "/a.txt" : "/b.txt");
        std::vector<std::string> args{"--record", record};
        if (!applies)
            args.insert(args.end(), {"--fault", "ignore-settings"});
        WdsimProcess sim(args);
        ASSERT_TRUE(sim.Ok());
        while (Watchdogs->GetCount() > 0)
            Watchdogs->Delete(0);
        AddWatchdog("a", "127.0.0.1", sim.Port());
        view.Clear();
        StartLink(sim.Port());
        ASSERT_TRUE(WaitConnected());
        // The simulator holds trigger 600000, reset 900000, beeping 1, stop resets 0.
        Send(TWDGProtocol::SetSettingsRequest(900000, false, 654321, false, true, false));
        // The verdict is reported right after "Info received"; the join makes it seen.
        ASSERT_TRUE(WaitUntil([this] { return view.Texts("info").size() == 1; }));
        StopLink();
        const Texts expected = applies ? Texts{"Setings are set"} : Texts{"Setings are set",
            "Not applied: Trigger time 600000 (sent 654321), Beeping 1 (sent 0), Stop resets 0 (sent 1)"};
        EXPECT_EQ(view.Texts("settings"), expected);
        size_t infoRequests = 0;
        for (const auto& f : ReadRecordedFrames(record))
            infoRequests += f.size() == WDG_FRAME_SIZE && f[0] == cmdGetInfo;
        EXPECT_EQ(infoRequests, 1u);  // once, not again
    }
}

TEST_F(LinkTest, LogFetchWithoutInfoStopsAfterOneEntry)
{
    WdsimProcess sim({"--log-entries", "3"});
    ASSERT_TRUE(sim.Ok());
    AddWatchdog("a", "127.0.0.1", sim.Port());
    StartLink(sim.Port());
    ASSERT_TRUE(WaitConnected());
    Watchdogs->GettingLog = true;
    Send(TWDGProtocol::GetLogEntryRequest(0));
    ASSERT_TRUE(WaitUntil([] { return !Watchdogs->GettingLog; }));
    EXPECT_EQ(Record()->GetLogItemsCount(), 1u);
}

TEST_F(LinkTest, LongFetchRunsToTheEndInOrder)
{
    TempDir recordDir;
    const std::string record = recordDir.Path() + "/frames.txt";
    WdsimProcess sim({"--log-entries", "300", "--record", record});
    ASSERT_TRUE(sim.Ok());
    AddWatchdog("a", "127.0.0.1", sim.Port());
    StartLink(sim.Port());
    ASSERT_TRUE(WaitConnected());
    GetInfo();
    Watchdogs->GettingLog = true;
    Send(TWDGProtocol::GetLogEntryRequest(0));
    ASSERT_TRUE(WaitUntil([] { return !Watchdogs->GettingLog; }, std::chrono::seconds(30)));
    EXPECT_EQ(Record()->GetLogItemsCount(), 300u);
    StopLink();

    std::vector<uint32_t> requested;
    for (const auto& f : ReadRecordedFrames(record))
        if (f.size() == WDG_FRAME_SIZE && f[0] == cmdGetLogEntry)
            requested.push_back(f[1] | f[2] << 8 | f[3] << 16 | static_cast<uint32_t>(f[4]) << 24);
    ASSERT_EQ(requested.size(), 300u);
    for (uint32_t i = 0; i < requested.size(); ++i)
        ASSERT_EQ(requested[i], i);
}

// The link files into the entry it was started for; when that entry is deleted
// meanwhile, nothing is filed anywhere, not into the entry that moved up.
TEST_F(LinkTest, ReplyForDeletedWatchdogIsDropped)
{
    WdsimProcess sim({"--comm-port", "COM9"});
    ASSERT_TRUE(sim.Ok());
    AddWatchdog("first", "127.0.0.1", sim.Port());
    AddWatchdog("second", "127.0.0.1", sim.Port());
    StartLink(0, "127.0.0.1", sim.Port());
    ASSERT_TRUE(WaitConnected());
    Watchdogs->Delete(0);
    Send(TWDGProtocol::GetInfoRequest());
    EXPECT_TRUE(WaitUntil([this] { return view.Texts("info") == Texts{"Info received"}; }));
    EXPECT_STREQ(Record(0)->CommPort(), "");
    EXPECT_FALSE(Watchdogs->DataUpdated);
}

}  // namespace

namespace {

// Drives single passes of a link over a socket pair, without running the
// thread. What the link sends is kept, frame by frame.
class PassHarness : public TSentrova {
public:
    explicit PassHarness(const TSentrovaParams* p) : TSentrova(p)
    {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
            AdoptConnectedSocket(fds[0]);
            peer = fds[1];
        }
    }
    ~PassHarness() override
    {
        if (peer >= 0)
            close(peer);
    }
    void Feed(const uint8_t* data, size_t n) { ASSERT_EQ(::write(peer, data, n), static_cast<ssize_t>(n)); }
    void Feed(const TWDGProtocol& frame) { Feed(frame.bytes, WDG_FRAME_SIZE); }
    void Pass()
    {
        Transmit();
        Receive();
        Communication();
        Transmit();  // what the reply asked for goes out in the same pass
        uint8_t buffer[512];
        ssize_t n;
        while ((n = recv(peer, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
            out.insert(out.end(), buffer, buffer + n);
    }
    // The whole requests sent since the last call.
    std::vector<TWDGProtocol> TakeRequests()
    {
        std::vector<TWDGProtocol> requests;
        size_t at = 0;
        for (; at + WDG_FRAME_SIZE <= out.size(); at += WDG_FRAME_SIZE) {
            requests.emplace_back();
            std::memcpy(requests.back().bytes, out.data() + at, WDG_FRAME_SIZE);
        }
        out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(at));
        return requests;
    }
    int peer = -1;
    std::vector<uint8_t> out;
};

TWDGProtocol LogReply(uint32_t index)
{
    TWDGProtocol f(cmdGetLogEntry);
    f.SetU32(WDGOfs::LogIndex, index);
    f.SetU32(WDGOfs::LogItem, index + 1);  // entryNumber
    f.StoreCrc();
    return f;
}

uint32_t LogIndexOf(const TWDGProtocol& request)
{
    return request.GetU32(WDGOfs::LogIndex);
}

// A device with `entries` entries, answering every log request the link sends,
// in order, one reply a pass, after the replies already `waiting`. Returns the
// indexes asked for, in order.
std::vector<uint32_t> ServeLog(PassHarness& h, std::vector<uint32_t> waiting, size_t maxPasses)
{
    std::vector<uint32_t> asked;
    for (size_t pass = 0; pass < maxPasses; ++pass) {
        for (const TWDGProtocol& r : h.TakeRequests()) {
            EXPECT_TRUE(r.CrcValid());
            if (r.Command() == cmdGetLogEntry) {
                asked.push_back(LogIndexOf(r));
                waiting.push_back(LogIndexOf(r));
            }
        }
        if (waiting.empty())
            break;
        h.Feed(LogReply(waiting.front()));
        waiting.erase(waiting.begin());
        h.Pass();
    }
    return asked;
}

std::vector<uint32_t> LogNumbers(const TWDGData* d)
{
    std::vector<uint32_t> numbers;
    for (unsigned long i = 0; i < d->GetLogItemsCount(); ++i)
        numbers.push_back(d->GetLogItem(i)->entryNumber);
    return numbers;
}

TEST_F(LinkTest, FrameInPiecesBecomesReadableAfterTheLast)
{
    AddWatchdog("a", "127.0.0.1", 1);
    TSentrovaParams params;
    params.view = &view;
    PassHarness h(&params);
    TWDGProtocol reply(cmdGetInfo);
    reply.SetU32(WDGOfs::InfoLogEntries, 7);
    reply.StoreCrc();
    const size_t pieces[] = {20, 20, 13};
    size_t at = 0;
    for (size_t n : pieces) {
        EXPECT_EQ(Record()->logEntries, 0u);
        h.Feed(reply.bytes + at, n);
        at += n;
        h.Pass();
    }
    EXPECT_EQ(Record()->logEntries, 7u);
    EXPECT_TRUE(Watchdogs->DataUpdated);
}

// "Get Log" from entry 6, "Stop it", "Get Log" from entry 1 before the first
// reply came: the late reply for entry 6 answers nothing asked any more, so
// one chain runs and the log holds 1 to 10 in order, each entry once.
TEST_F(LinkTest, ARestartedFetchRunsOneChain)
{
    AddWatchdog("a", "127.0.0.1", 1);
    TWDGStatus status;
    status.logEntries = 10;
    Record()->StoreStatus(status);
    TSentrovaParams params;
    params.view = &view;
    PassHarness h(&params);

    view.startEntry = 6;
    Watchdogs->GettingLog = true;
    const TWDGProtocol from6 = TWDGProtocol::GetLogEntryRequest(5);
    ASSERT_EQ(h.write(&from6), 53);
    h.Pass();
    Watchdogs->GettingLog = false;  // "Stop it"
    view.startEntry = 1;
    Watchdogs->GettingLog = true;
    const TWDGProtocol from1 = TWDGProtocol::GetLogEntryRequest(0);
    ASSERT_EQ(h.write(&from1), 53);
    h.Pass();

    const std::vector<uint32_t> asked = ServeLog(h, {}, 40);
    EXPECT_EQ(asked, (std::vector<uint32_t>{5, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(LogNumbers(Record()), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_FALSE(Watchdogs->GettingLog);
    EXPECT_EQ(h.strayFrames.load(), 1u);
}

// A log entry counts only as the answer to the request sent last, and once:
// an unasked one, a repeated one and one of another index change nothing.
TEST_F(LinkTest, OnlyTheEntryAskedLastIsFiled)
{
    AddWatchdog("a", "127.0.0.1", 1);
    TSentrovaParams params;
    params.view = &view;
    view.startEntry = 3;
    PassHarness h(&params);
    const struct {
        const char* what;
        bool ask;        // a request for entry 2 goes out first
        uint32_t reply;  // the index the reply carries
        size_t filed;    // entries in the local log afterwards
    } cases[] = {
        {"unasked", false, 2, 0},
        {"another index", true, 1, 0},
        {"the entry asked", false, 2, 1},  // the request of the case before is still open
        {"the same again", false, 2, 1},
        {"asked anew", true, 2, 1},        // the start entry again: the log starts over
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.ask) {
            const TWDGProtocol request = TWDGProtocol::GetLogEntryRequest(2);
            ASSERT_EQ(h.write(&request), 53);
            h.Pass();
        }
        h.Feed(LogReply(c.reply));
        h.Pass();
        EXPECT_EQ(Record()->GetLogItemsCount(), c.filed);
    }
    EXPECT_EQ(h.strayFrames.load(), 3u);
}

// A fetch from a device claiming more entries than the local log keeps ends
// when the log is full, instead of growing it without bound.
TEST_F(LinkTest, LocalLogIsBounded)
{
    AddWatchdog("a", "127.0.0.1", 1);
    TWDGStatus status;
    status.logEntries = static_cast<uint32_t>(WDG_LOG_ITEMS_MAX + 5);
    Record()->StoreStatus(status);
    TSentrovaParams params;
    params.view = &view;
    PassHarness h(&params);
    Watchdogs->GettingLog = true;
    const TWDGProtocol first = TWDGProtocol::GetLogEntryRequest(0);
    ASSERT_EQ(h.write(&first), 53);
    h.Pass();
    const std::vector<uint32_t> asked = ServeLog(h, {}, WDG_LOG_ITEMS_MAX + 10);
    EXPECT_EQ(asked.size(), WDG_LOG_ITEMS_MAX + 1);  // entries 0 to the limit: the last finds the log full
    EXPECT_EQ(Record()->GetLogItemsCount(), WDG_LOG_ITEMS_MAX);
    EXPECT_EQ(Record()->GetLogItem(WDG_LOG_ITEMS_MAX - 1)->entryNumber, WDG_LOG_ITEMS_MAX);
    EXPECT_FALSE(Watchdogs->GettingLog);
}

}  // namespace
