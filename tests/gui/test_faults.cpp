// The main window against a misbehaving server and under load: every fault
// mode of the simulator, many connect/disconnect cycles, closing mid-fetch and
// a settings file changed behind the program's back. Every call the test makes
// on the GUI thread is timed; one that takes over a second means it blocked.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/convauto.h>
#include <wx/fileconf.h>
#include <wx/log.h>
#include <wx/utils.h>

#include "Config.h"
#include "MainFrameProbe.h"
#include "Overview.h"
#include "SentrovaMain.h"
#include "SettingsText.h"
#include "TempFiles.h"
#include "WatchdogClass.h"
#include "WdsimProcess.h"
#include "WindowTestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A GUI-thread call longer than this means the window was blocked.
constexpr Clock::duration kBlocked = std::chrono::seconds(1);
// How long a reply that must not be filed is given to show up anyway.
constexpr milliseconds kGrace(300);
// Run-time base the simulator reports (1 y 2 m 3 d, 4 h 5 m 6 s).
constexpr uint32_t kSimRunTimeBase = 36993906;
const char* const kNoRunTime = "0 s: 0 y 0 m 0 d, 0 h 0 m 0 s";

// The longest single call seen, overall and per kind of call.
struct Longest {
    Clock::duration time{0};
    std::string what;
    long calls = 0;
    std::map<std::string, Clock::duration> byKind;

    void Add(Clock::duration d, const char* label)
    {
        ++calls;
        if (d > time) {
            time = d;
            what = label;
        }
        Clock::duration& kind = byKind[label];
        kind = std::max(kind, d);
    }
    static double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
    double Ms() const { return Ms(time); }
    std::string Describe() const
    {
        char text[160];
        std::snprintf(text, sizeof text, "%.2f ms (%s, %ld calls timed)", Ms(), what.c_str(), calls);
        return text;
    }
    std::string DescribeKinds() const
    {
        std::ostringstream out;
        out.precision(3);
        for (const auto& k : byKind)
            out << (&k == &*byKind.begin() ? "" : ", ") << k.first << " " << Ms(k.second) << " ms";
        return out.str();
    }
};

Longest perTest;   // reset for every test
Longest perSuite;  // reset for every test suite

template <typename F>
void Timed(const char* what, F&& call)
{
    const auto start = Clock::now();
    call();
    const auto took = Clock::now() - start;
    perTest.Add(took, what);
    perSuite.Add(took, what);
    if (took > kBlocked)
        ADD_FAILURE() << what << " blocked the GUI thread for "
                      << std::chrono::duration_cast<milliseconds>(took).count() << " ms";
}


size_t CountEntries(const char* directory)
{
    size_t n = 0;
    if (DIR* d = opendir(directory)) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                ++n;
        closedir(d);
    }
    return n;
}

// A reply sent with its CRC bytes swapped still checks when the two are equal.
bool SurvivesSwap(TWDGProtocol frame)
{
    frame.StoreCrc();
    return frame.bytes[WDG_CRC_OFFSET] == frame.bytes[WDG_CRC_OFFSET + 1];
}

// The status reply that carried what a record now holds.
TWDGProtocol InfoReplyOf(const TWDGData& d)
{
    TWDGProtocol f(cmdGetInfo);
    std::memcpy(f.bytes + WDGOfs::InfoCommPort, d.commPort, WDGOfs::InfoCommPortLen);
    f.SetU32(WDGOfs::InfoRunTime, d.runTime);
    f.SetU32(WDGOfs::InfoResetsCount, d.resetsCount);
    f.SetU32(WDGOfs::InfoTriggersCount, d.triggersCount);
    f.SetU32(WDGOfs::InfoTriggerTime, d.triggerTime);
    f.SetU32(WDGOfs::InfoLastTriggerTime, d.lastTriggerTime);
    f.SetU32(WDGOfs::InfoResetTime, d.resetTime);
    f.bytes[WDGOfs::InfoBeeping] = d.beeping;
    f.bytes[WDGOfs::InfoStopResets] = d.stopResets;
    f.SetU32(WDGOfs::InfoLogEntries, d.logEntries);
    return f;
}

// One window on a settings file in a temporary directory, optionally with a
// simulator named in it. Ticks are driven by the test.
class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        perTest = Longest();
        SentrovaFrame::ShowMessage = [](const wxString& message, const wxString&, long) {
            ADD_FAILURE() << "message box: " << message.utf8_str();
            return wxOK;
        };
    }

    void TearDown() override
    {
        CloseWindow();
        SentrovaFrame::ShowMessage = nullptr;
    }

    // Must run on the test's own thread: the child ends with the thread that started it.
    void StartSim(std::vector<std::string> args)
    {
        record = dir.Path() + "/frames.txt";
        args.insert(args.end(), {"--record", record, "--comm-port", "COM3"});
        sim = std::make_unique<WdsimProcess>(args);
        ASSERT_TRUE(sim->Ok());
    }

    std::string SettingsPath() const { return dir.Path() + "/sentrovaSettings.ini"; }

    // The settings of these tests: a connect delay of 10 ms, and what a test adds.
    static SettingsText Settings() { return SettingsText().Option("ConnectDelay=10"); }
    void WriteSettings(const SettingsText& settings) { WriteAll(SettingsPath(), settings.Text()); }

    void OpenWindow()
    {
        frame = new TestFrame(nullptr, dir.Path() + "/sentrova");
        MainFrame = frame;
        frame->GetMainTimer()->Stop();
        frame->Show();
        Tick();
    }

    // The simulator as the only watchdog.
    void OpenOnSim()
    {
        WriteSettings(Settings().Watchdog("Demo", "127.0.0.1", sim->Port()));
        OpenWindow();
    }

    void CloseWindow()
    {
        if (frame == nullptr)
            return;
        Timed("Destroy", [this] { frame->Destroy(); });
        frame = nullptr;
        // The deletion itself (and the link thread's end) runs inside these steps.
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (MainFrame != nullptr && Clock::now() < end) {
            Timed("deletion: ProcessPendingEvents", [] { wxTheApp->ProcessPendingEvents(); });
            Timed("deletion: wxYield", [] { wxYield(); });
            if (MainFrame != nullptr)
                wxMilliSleep(2);
        }
        EXPECT_EQ(MainFrame, nullptr) << "the window was not deleted";
    }

    void Tick(int count = 1)
    {
        for (int i = 0; i < count; ++i) {
            Timed("timer tick", [this] {
                wxTimerEvent event(*frame->GetMainTimer());
                frame->ProcessWindowEvent(event);
            });
        }
    }

    void Click(wxWindow* control, const char* what)
    {
        Timed(what, [control] { ::Click(control); });
    }

    // Pumps events (and, while the window lives, timer ticks) until `condition`
    // holds or `limit` runs out.
    bool Pump(const std::function<bool()>& condition, Clock::duration limit = std::chrono::seconds(10),
              bool ticking = true)
    {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            Timed("ProcessPendingEvents", [] { wxTheApp->ProcessPendingEvents(); });
            Timed("wxYield", [] { wxYield(); });
            if (ticking && frame != nullptr)
                Tick();
            if (condition())
                return true;
            wxMilliSleep(2);
        }
        return condition();
    }

    void Settle(Clock::duration time = kGrace)
    {
        Pump([] { return false; }, time);
    }

    size_t Recorded(uint8_t command)
    {
        size_t n = 0;
        for (const auto& f : ReadRecordedFrames(record))
            if (!f.empty() && f[0] == command)
                ++n;
        return n;
    }

    std::string StatusField(int n) { return std::string(frame->MainStatusBar->GetStatusText(n).utf8_str()); }

    TempDir dir;
    std::string record;
    std::unique_ptr<WdsimProcess> sim;
    TestFrame* frame = nullptr;
};

// ---- The fault matrix --------------------------------------------------------

enum class Replies {
    Filed,       // every reply is taken
    Dropped,     // no reply is ever taken
    SwappedCrc,  // a reply is taken only when its two CRC bytes are equal
};

std::ostream& operator<<(std::ostream& out, Replies r)
{
    return out << (r == Replies::Filed ? "filed" : r == Replies::Dropped ? "dropped" : "swapped CRC");
}

struct FaultCase {
    const char* name;
    std::vector<std::string> args;
    bool connects;
    Replies replies;
    bool unasked = false;        // status replies come without a request
    bool endsAfterInfo = false;  // the server closes once the first reply is out
};

std::ostream& operator<<(std::ostream& out, const FaultCase& c)
{
    return out << c.name;
}

const std::vector<FaultCase>& FaultCases()
{
    static const std::vector<FaultCase> cases = {
        {"healthy", {"--log-entries", "3"}, true, Replies::Filed},
        {"bad_crc", {"--log-entries", "3", "--fault", "bad-crc"}, true, Replies::Dropped},
        // An empty log keeps every reply but the status one the same from run to run.
        {"swap_crc", {"--log-entries", "0", "--fault", "swap-crc"}, true, Replies::SwappedCrc},
        {"pieces", {"--log-entries", "3", "--fault", "pieces", "--piece-pause-ms", "40"}, true, Replies::Filed},
        {"delay", {"--log-entries", "3", "--delay-ms", "150"}, true, Replies::Filed},
        {"unknown_cmd", {"--log-entries", "3", "--fault", "unknown-cmd"}, true, Replies::Dropped},
        {"unsolicited", {"--log-entries", "3", "--fault", "unsolicited", "--unsolicited-ms", "200"}, true,
         Replies::Filed, true},
        {"close_after", {"--log-entries", "3", "--close-after", "1"}, true, Replies::Filed, false, true},
        {"garbage", {"--log-entries", "3", "--fault", "garbage", "--garbage-bytes", "17"}, true, Replies::Dropped},
        {"silent", {"--log-entries", "3", "--fault", "silent"}, true, Replies::Dropped},
        {"flood", {"--log-entries", "3", "--fault", "flood"}, true, Replies::Dropped},
        {"refuse", {"--log-entries", "3", "--fault", "refuse"}, false, Replies::Dropped},
    };
    return cases;
}

class FaultMatrixTest : public WindowFixture, public ::testing::WithParamInterface<FaultCase> {
protected:
    static void SetUpTestSuite() { perSuite = Longest(); }
    static void TearDownTestSuite()
    {
        std::cout << "[ figures  ] fault matrix: longest GUI-thread call " << perSuite.Describe() << std::endl;
        std::cout << "[ figures  ] fault matrix, longest by kind: " << perSuite.DescribeKinds() << std::endl;
        RecordProperty("longest_gui_call_ms", std::to_string(perSuite.Ms()));
        RecordProperty("longest_gui_call", perSuite.what);
    }

    // Nothing from the device reached the record or the window.
    void ExpectNothingFiled()
    {
        {
            std::lock_guard<std::recursive_mutex> g(Watchdogs->DataLock());
            const TWDGData* d = Watchdogs->GetWDGData(0);
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->runTime, 0u);
            EXPECT_EQ(d->triggersCount, 0u);
            EXPECT_EQ(d->logEntries, 0u);
            EXPECT_STREQ(d->CommPort(), "");
        }
        EXPECT_EQ(Label(frame->RunTimeText), kNoRunTime);
        EXPECT_EQ(Label(frame->TriggersCountText), "0");
        EXPECT_EQ(frame->CommPortTC->GetValue(), "");
    }

    // A status reply was filed and drawn.
    void ExpectStatusShown(uint32_t logEntries)
    {
        uint32_t runTime;
        {
            std::lock_guard<std::recursive_mutex> g(Watchdogs->DataLock());
            runTime = Watchdogs->GetWDGData(0)->runTime;
        }
        EXPECT_GE(runTime, kSimRunTimeBase);
        EXPECT_EQ(frame->CommPortTC->GetValue(), "COM3");
        EXPECT_NE(Label(frame->RunTimeText), kNoRunTime);
        EXPECT_GE(std::stoul(Label(frame->TriggersCountText)), 1000ul);
        EXPECT_EQ(frame->TriggerTimeSpin->GetValue(), 600000);
        EXPECT_EQ(Label(frame->LogEntriesText), std::to_string(logEntries) + " entries");
    }

    // Waits until the simulator has received a request, so that its reply,
    // if any, is on its way.
    void AwaitRequest(uint8_t command, bool reachesServer)
    {
        if (!reachesServer)
            return;
        ASSERT_TRUE(Pump([&] { return Recorded(command) >= 1; })) << "request " << int{command} << " never sent";
    }
};

TEST_P(FaultMatrixTest, ProgramKeepsWorking)
{
    const FaultCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartSim(c.args));
    ASSERT_NO_FATAL_FAILURE(OpenOnSim());

    Click(frame->ConnectWDButton, "Connect");
    if (c.connects) {
        ASSERT_TRUE(Pump([this] { return StatusField(2) == "Connected"; }));
    } else {
        ASSERT_TRUE(Pump([this] { return StatusField(2) == "Disconnected"; }));
        EXPECT_EQ(frame->ConnectionTexts(), (std::vector<std::string>{"Connecting...", "Disconnected"}));
    }

    if (c.unasked) {
        // The record is filed before its text is queued: wait for both.
        ASSERT_TRUE(Pump([this] {
            return frame->CommPortTC->GetValue() == "COM3" && Label(frame->GetInfoStatusText) == "Info received";
        }));
        EXPECT_EQ(Recorded(cmdGetInfo), 0u);
        ExpectStatusShown(3);
    }

    // "Get information"
    Click(frame->GetWDInfo, "Get information");
    EXPECT_EQ(Label(frame->GetInfoStatusText), "Requesting info");
    bool infoFiled = false;
    if (c.replies == Replies::Filed) {
        if (c.unasked) {
            // An unasked reply may say "Info received" before the request has
            // even left: wait for a reply that came after it.
            ASSERT_NO_FATAL_FAILURE(AwaitRequest(cmdGetInfo, true));
            const uint64_t before = Sentrova->statusReplies;
            ASSERT_TRUE(Pump([&] { return Sentrova->statusReplies > before; }));
        }
        ASSERT_TRUE(Pump([this] { return Label(frame->GetInfoStatusText) == "Info received"; }));
        ASSERT_TRUE(Pump([this] { return frame->CommPortTC->GetValue() == "COM3"; }));
        ExpectStatusShown(3);
        infoFiled = true;
    } else {
        ASSERT_NO_FATAL_FAILURE(AwaitRequest(cmdGetInfo, c.connects));
        Settle();
        if (Label(frame->GetInfoStatusText) == "Info received") {
            // Only a swapped CRC whose two bytes are equal may get through, and
            // then what was filed must be exactly such a reply.
            ASSERT_EQ(c.replies, Replies::SwappedCrc) << "a broken reply was filed";
            std::lock_guard<std::recursive_mutex> g(Watchdogs->DataLock());
            EXPECT_TRUE(SurvivesSwap(InfoReplyOf(*Watchdogs->GetWDGData(0))));
            infoFiled = true;
        } else {
            EXPECT_EQ(Label(frame->GetInfoStatusText), "Requesting info");
            ExpectNothingFiled();
        }
    }

    if (c.endsAfterInfo) {
        ASSERT_TRUE(Pump([this] { return StatusField(2) == "Disconnected"; }));
        EXPECT_EQ(frame->ConnectionTexts(), (std::vector<std::string>{"Connecting...", "Connected", "Disconnected"}));
        EXPECT_NE(Sentrova, nullptr);  // ended by itself; the window still holds it
    }
    const bool served = c.replies == Replies::Filed && !c.endsAfterInfo;
    const bool reachesServer = c.connects && !c.endsAfterInfo;
    const bool swapped = c.replies == Replies::SwappedCrc;

    // "Set settings": sent only over a live link whose status reply is drawn.
    const bool linkUp = c.connects && !c.endsAfterInfo;
    Click(frame->SetSettingsButton, "Set settings");
    if (linkUp && infoFiled) {
        EXPECT_EQ(Label(frame->SetSettingsStatusText), "");
        const bool settingsAcked = served || (swapped && SurvivesSwap(TWDGProtocol(cmdSetSettings)));
        if (settingsAcked) {
            EXPECT_TRUE(Pump([this] { return Label(frame->SetSettingsStatusText) == "Setings are set"; }))
                << "the text reads \"" << Label(frame->SetSettingsStatusText) << "\"";
        } else {
            ASSERT_NO_FATAL_FAILURE(AwaitRequest(cmdSetSettings, reachesServer));
            Settle();
            EXPECT_EQ(Label(frame->SetSettingsStatusText), "");
        }
    } else {
        EXPECT_EQ(Label(frame->SetSettingsStatusText), linkUp ? "Get information first" : "Connect first");
        Settle();
        EXPECT_EQ(Recorded(cmdSetSettings), 0u);
    }

    // "Get Log": a fetch starts only over a live link.
    Click(frame->GetLogButton, "Get Log");
    size_t listed = 0;
    const bool logReplied = served || (swapped && SurvivesSwap(TWDGProtocol::GetLogEntryRequest(0)));
    if (!linkUp) {
        EXPECT_FALSE(Watchdogs->GettingLog);
        EXPECT_EQ(Label(frame->GetLogButton), "Get Log");
        Settle();
        EXPECT_EQ(Recorded(cmdGetLogEntry), 0u);
    } else if (logReplied) {
        EXPECT_EQ(Label(frame->GetLogButton), "Stop it");
        listed = served ? 3 : 1;
        EXPECT_TRUE(Pump([&] {
            return !Watchdogs->GettingLog && Label(frame->GetLogButton) == "Get Log" &&
                   frame->LogListBox->GetCount() == listed;
        }));
        if (served) {
            EXPECT_EQ(Label(frame->LogEntriesText), "3 entries");
        }
    } else {
        EXPECT_EQ(Label(frame->GetLogButton), "Stop it");
        ASSERT_NO_FATAL_FAILURE(AwaitRequest(cmdGetLogEntry, reachesServer));
        Settle();
        EXPECT_TRUE(Watchdogs->GettingLog);  // no reply: the fetch waits for one
        EXPECT_EQ(Label(frame->GetLogButton), "Stop it");
        EXPECT_EQ(frame->LogListBox->GetCount(), 0u);
        Click(frame->GetLogButton, "Stop it");
        EXPECT_FALSE(Watchdogs->GettingLog);
        EXPECT_TRUE(Pump([this] { return Label(frame->GetLogButton) == "Get Log"; }));
    }

    // "Clear"
    Click(frame->ClearLogButton, "Clear");
    const bool clearAcked = served || (swapped && SurvivesSwap(TWDGProtocol(cmdClearLog)));
    if (clearAcked) {
        EXPECT_TRUE(Pump([this] { return frame->LogListBox->GetCount() == 0; }));
    } else {
        ASSERT_NO_FATAL_FAILURE(AwaitRequest(cmdClearLog, reachesServer));
        Settle();
        EXPECT_EQ(frame->LogListBox->GetCount(), listed);
    }
    if (reachesServer) {
        EXPECT_EQ(Recorded(cmdClearLog), 1u);
    }

    if (!infoFiled)
        ExpectNothingFiled();
    if (c.connects && !c.endsAfterInfo) {
        EXPECT_EQ(StatusField(2), "Connected");
    }

    Click(frame->DisconnectButton, "Disconnect");
    EXPECT_EQ(Sentrova, nullptr);
    EXPECT_TRUE(Pump([this] { return StatusField(2) == "Disconnected"; }));
    Settle(milliseconds(50));
    const std::vector<std::string> connectionTexts =
        c.connects ? std::vector<std::string>{"Connecting...", "Connected", "Disconnected"}
                   : std::vector<std::string>{"Connecting...", "Disconnected"};
    EXPECT_EQ(frame->ConnectionTexts(), connectionTexts);  // never "Connected" when refused

    CloseWindow();
    EXPECT_EQ(Sentrova, nullptr);
    std::cout << "[ figures  ] " << c.name << ": longest GUI-thread call " << perTest.Describe() << std::endl;
    RecordProperty("longest_gui_call_ms", std::to_string(perTest.Ms()));
}

INSTANTIATE_TEST_SUITE_P(FaultModes, FaultMatrixTest, ::testing::ValuesIn(FaultCases()),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// ---- Stress ------------------------------------------------------------------

class StressTest : public WindowFixture {
protected:
    static void SetUpTestSuite() { perSuite = Longest(); }
    static void TearDownTestSuite()
    {
        std::cout << "[ figures  ] stress: longest GUI-thread call " << perSuite.Describe() << std::endl;
        std::cout << "[ figures  ] stress, longest by kind: " << perSuite.DescribeKinds() << std::endl;
    }
};

TEST_F(StressTest, FiveHundredConnectDisconnectCycles)
{
    constexpr int kCycles = 500;
    ASSERT_NO_FATAL_FAILURE(StartSim({}));
    ASSERT_NO_FATAL_FAILURE(OpenOnSim());
    // One cycle first, so that whatever the toolkit sets up on first use is
    // not counted as a leak.
    Click(frame->ConnectWDButton, "Connect");
    ASSERT_TRUE(Pump([this] { return StatusField(2) == "Connected"; }, std::chrono::seconds(10), false));
    Click(frame->DisconnectButton, "Disconnect");
    ASSERT_TRUE(Pump([this] { return StatusField(2) == "Disconnected"; }, std::chrono::seconds(10), false));

    const size_t fdsBefore = CountEntries("/proc/self/fd");
    const size_t threadsBefore = CountEntries("/proc/self/task");
    const auto start = Clock::now();
    for (int i = 0; i < kCycles; ++i) {
        Click(frame->ConnectWDButton, "Connect");
        ASSERT_TRUE(Pump([this] { return StatusField(2) == "Connected"; }, std::chrono::seconds(10), false))
            << "cycle " << i;
        Click(frame->DisconnectButton, "Disconnect");
        ASSERT_EQ(Sentrova, nullptr) << "cycle " << i;
    }
    ASSERT_TRUE(Pump([this] { return StatusField(2) == "Disconnected"; }, std::chrono::seconds(10), false));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    Pump([] { return false; }, milliseconds(50), false);

    const size_t fdsAfter = CountEntries("/proc/self/fd");
    const size_t threadsAfter = CountEntries("/proc/self/task");
    EXPECT_LE(fdsAfter, fdsBefore + 2);
    EXPECT_LE(threadsAfter, threadsBefore + 2);
    EXPECT_EQ(StatusField(2), "Disconnected");
    const std::vector<std::string> texts = frame->ConnectionTexts();
    ASSERT_EQ(texts.size(), 3u * (kCycles + 1));
    for (size_t i = 0; i < texts.size(); i += 3) {
        ASSERT_EQ(texts[i], "Connecting...") << i;
        ASSERT_EQ(texts[i + 1], "Connected") << i;
        ASSERT_EQ(texts[i + 2], "Disconnected") << i;
    }

    std::cout << "[ figures  ] " << kCycles << " cycles in " << seconds << " s; fds " << fdsBefore << " -> "
              << fdsAfter << ", threads " << threadsBefore << " -> " << threadsAfter
              << "; longest GUI-thread call " << perTest.Describe() << std::endl;
    RecordProperty("cycles_seconds", std::to_string(seconds));
    RecordProperty("fds", std::to_string(fdsBefore) + "->" + std::to_string(fdsAfter));
    RecordProperty("threads", std::to_string(threadsBefore) + "->" + std::to_string(threadsAfter));
    RecordProperty("longest_gui_call_ms", std::to_string(perTest.Ms()));
}

TEST_F(StressTest, ClosingTheWindowInTheMiddleOfALogFetch)
{
    ASSERT_NO_FATAL_FAILURE(StartSim({"--log-entries", "300", "--delay-ms", "20"}));
    ASSERT_NO_FATAL_FAILURE(OpenOnSim());
    Click(frame->ConnectWDButton, "Connect");
    ASSERT_TRUE(Pump([this] { return StatusField(2) == "Connected"; }));
    Click(frame->GetWDInfo, "Get information");
    ASSERT_TRUE(Pump([this] { return Label(frame->LogEntriesText) == "300 entries"; }));

    Click(frame->GetLogButton, "Get Log");
    auto fetched = [] {
        std::lock_guard<std::recursive_mutex> g(Watchdogs->DataLock());
        return Watchdogs->GetWDGData(0)->GetLogItemsCount();
    };
    ASSERT_TRUE(Pump([&] { return fetched() >= 20; }));
    ASSERT_TRUE(Watchdogs->GettingLog);
    EXPECT_LT(fetched(), 300u);

    CloseWindow();
    EXPECT_EQ(MainFrame, nullptr);
    EXPECT_EQ(Sentrova, nullptr);
    EXPECT_EQ(Watchdogs, nullptr);
    EXPECT_EQ(Config, nullptr);
    // The link is gone with the window: no further request reaches the server.
    const size_t requests = Recorded(cmdGetLogEntry);
    EXPECT_LT(requests, 300u);
    Pump([] { return false; }, milliseconds(200), false);
    EXPECT_EQ(Recorded(cmdGetLogEntry), requests);
    std::cout << "[ figures  ] close mid-fetch after " << requests << " of 300 requests; longest GUI-thread call "
              << perTest.Describe() << std::endl;
}

// What a settings file holds about the watchdog list, read by a separate reader.
struct StoredWatchdog {
    std::string name, address, port;
    bool operator==(const StoredWatchdog& o) const
    {
        return name == o.name && address == o.address && port == o.port;
    }
};

std::ostream& operator<<(std::ostream& out, const StoredWatchdog& w)
{
    return out << "{" << w.name << ", " << w.address << ", " << w.port << "}";
}

std::vector<StoredWatchdog> StoredList(const std::string& path)
{
    wxLogNull quiet;
    wxFileConfig file(wxEmptyString, wxEmptyString, wxString::FromUTF8(path.c_str()), wxEmptyString,
                      wxCONFIG_USE_LOCAL_FILE, wxConvAuto());
    std::vector<StoredWatchdog> out;
    const long count = file.ReadLong("Watchdogs/Count", -1);
    for (long i = 0; i >= 0 && i < count && i < 100; ++i) {
        const wxString group = wxString::Format("Watchdog%ld/", i);
        out.push_back({std::string(file.Read(group + "Name", "?").utf8_str()),
                       std::string(file.Read(group + "Address", "?").utf8_str()),
                       std::string(file.Read(group + "Port", "?").utf8_str())});
    }
    return out;
}

struct FileChange {
    const char* name;
    std::function<void(const std::string& path)> apply;
    const char* renameTo;  // null: the in-memory list is saved as loaded
};

TEST_F(StressTest, SettingsFileChangedUnderTheProgram)
{
    const std::vector<FileChange> changes = {
        {"overwritten", [](const std::string& p) { WriteAll(p, SettingsText{{"Intruder", "10.9.9.9", 1}}.Text()); },
         nullptr},
        {"truncated", [](const std::string& p) { std::ofstream(p, std::ios::trunc); }, nullptr},
        {"deleted", [](const std::string& p) { std::remove(p.c_str()); }, nullptr},
        {"overwritten, then a rename in the window",
         [](const std::string& p) { std::ofstream(p, std::ios::trunc) << "garbage without groups\n"; }, "Lager"},
        {"deleted, then a rename in the window", [](const std::string& p) { std::remove(p.c_str()); }, "Halle 2"},
    };

    WriteSettings(
        Settings().Watchdog("Demo", "127.0.0.1", 47053).Watchdog("Serverraum S\xC3\xBC" "d", "192.0.2.7", 9));
    ASSERT_NO_FATAL_FAILURE(OpenWindow());
    std::vector<StoredWatchdog> expected = {{"Demo", "127.0.0.1", "47053"},
                                            {"Serverraum S\xC3\xBC" "d", "192.0.2.7", "9"}};
    ASSERT_EQ(StoredList(SettingsPath()), expected);

    for (const FileChange& change : changes) {
        SCOPED_TRACE(change.name);
        change.apply(SettingsPath());
        Tick(40);
        Settle(milliseconds(50));
        ASSERT_EQ(Watchdogs->GetCount(), 2u);
        ASSERT_EQ(frame->WatchDogCB->NameCount(), 2u);
        EXPECT_EQ(frame->WatchDogCB->NameAt(0), "Demo");
        EXPECT_STREQ(Watchdogs->GetName(0), expected[0].name.c_str());
        EXPECT_STREQ(Watchdogs->GetName(1), expected[1].name.c_str());
        if (change.renameTo != nullptr) {
            Watchdogs->SetName(1, change.renameTo);
            expected[1].name = change.renameTo;
        }

        // Unasked, the window does not write over the change; told to
        // overwrite (the operator's answer), it writes its list.
        EXPECT_EQ(Config->SaveChecked(dtWatchdogs, false), TSaveResult::FileChanged);
        bool saved = false;
        Timed("Save watchdog list",
              [&] { saved = Config->SaveChecked(dtWatchdogs, true) == TSaveResult::Saved; });
        EXPECT_TRUE(saved);
        EXPECT_EQ(StoredList(SettingsPath()), expected) << "file now:\n" << ReadAll(SettingsPath());
        EXPECT_EQ(ReadAll(SettingsPath()).find("Intruder"), std::string::npos);
    }
}


// ---- A server that stops answering, and one that goes away ------------------

class SilenceTest : public WindowFixture {
protected:
    // The simulator twice, as "Demo" and "Other"; `options`: more lines of [Options].
    void OpenOnSim(const std::vector<std::string>& options)
    {
        SettingsText settings = Settings();
        for (const std::string& line : options)
            settings.Option(line);
        settings.Watchdog("Demo", "127.0.0.1", sim->Port()).Watchdog("Other", "127.0.0.1", sim->Port());
        WriteSettings(settings);
        OpenWindow();
    }

    // Pumps until `condition` holds, noting every text the note under "Get
    // information" showed on the way.
    bool PumpNoting(const std::function<bool()>& condition, Clock::duration limit)
    {
        return Pump(
            [&] {
                const std::string note = Label(frame->GetInfoStatusText);
                if (notes.empty() || notes.back() != note)
                    notes.push_back(note);
                return condition();
            },
            limit);
    }
    bool Noted(const std::string& text) const
    {
        return std::find(notes.begin(), notes.end(), text) != notes.end();
    }

    std::vector<std::string> notes;
};

// A single request: nothing for 10 s, then the note counts the seconds up;
// the late reply brings the usual text back, and the slow server is never
// cut off.
TEST_F(SilenceTest, SingleRequestUnansweredForTenSecondsThenAnswered)
{
    ASSERT_NO_FATAL_FAILURE(StartSim({"--fault", "delay", "--delay-ms", "12500"}));
    ASSERT_NO_FATAL_FAILURE(OpenOnSim({}));
    Click(frame->ConnectWDButton, "Connect");
    ASSERT_TRUE(Pump([this] { return StatusField(2) == "Connected"; }));
    const auto asked = Clock::now();
    Click(frame->GetWDInfo, "Get information");
    ASSERT_TRUE(PumpNoting([this] { return Label(frame->GetInfoStatusText) == "No reply for 10 s"; },
                           std::chrono::seconds(12)));
    // The window keeps its times in whole milliseconds: its 10 s may end up
    // to a millisecond before this clock's.
    EXPECT_GE(Clock::now() - asked, std::chrono::seconds(10) - std::chrono::milliseconds(2));
    EXPECT_EQ(notes.front(), "Requesting info");
    ASSERT_TRUE(PumpNoting([this] { return Label(frame->GetInfoStatusText) == "Info received"; },
                           std::chrono::seconds(5)));
    EXPECT_TRUE(Noted("No reply for 11 s"));
    EXPECT_TRUE(Noted("No reply for 12 s"));
    EXPECT_EQ(notes, (std::vector<std::string>{"Requesting info", "No reply for 10 s", "No reply for 11 s",
                                               "No reply for 12 s", "Info received"}));
    EXPECT_EQ(frame->CommPortTC->GetValue(), "COM3");
    EXPECT_EQ(StatusField(2), "Connected");
    EXPECT_EQ(frame->ConnectionTexts(), (std::vector<std::string>{"Connecting...", "Connected"}));
}

// Periodic requests every second: three periods without a reply are enough,
// and further requests neither restart the count nor cover the note.
TEST_F(SilenceTest, PeriodicRequestsUnansweredForThreePeriods)
{
    ASSERT_NO_FATAL_FAILURE(StartSim({"--fault", "silent"}));
    ASSERT_NO_FATAL_FAILURE(OpenOnSim({"PeriodicWDInfoRequest=1", "PeriodicWDInfoRequestTimer=1"}));
    Click(frame->ConnectWDButton, "Connect");
    ASSERT_TRUE(Pump([this] { return StatusField(2) == "Connected"; }));
    ASSERT_TRUE(Pump([this] { return Recorded(cmdGetInfo) >= 1; }));
    const auto asked = Clock::now();
    ASSERT_TRUE(PumpNoting([this] { return Label(frame->GetInfoStatusText) == "No reply for 5 s"; },
                           std::chrono::seconds(8)));
    EXPECT_GE(Clock::now() - asked, std::chrono::seconds(4));
    EXPECT_TRUE(Noted("No reply for 3 s"));
    EXPECT_TRUE(Noted("No reply for 4 s"));
    EXPECT_FALSE(Noted("No reply for 2 s"));
    EXPECT_GE(Recorded(cmdGetInfo), 3u) << "the periodic requests went on";
    EXPECT_EQ(std::count(notes.begin(), notes.end(), "Requesting info"), 1) << "the note was covered";
    EXPECT_EQ(StatusField(2), "Connected");

    // Disconnect: the note stops counting.
    Click(frame->DisconnectButton, "Disconnect");
    const std::string last = Label(frame->GetInfoStatusText);
    Settle(std::chrono::milliseconds(1500));
    EXPECT_EQ(Label(frame->GetInfoStatusText), last);
}

// The option off (the default): a link whose server went away ends as ever.
TEST_F(SilenceTest, WithoutTheOptionALostLinkStaysEnded)
{
    ASSERT_NO_FATAL_FAILURE(StartSim({}));
    ASSERT_NO_FATAL_FAILURE(OpenOnSim({}));
    Click(frame->ConnectWDButton, "Connect");
    ASSERT_TRUE(Pump([this] { return StatusField(2) == "Connected"; }));
    sim->Stop();
    ASSERT_TRUE(Pump([this] { return StatusField(2) == "Disconnected"; }));
    Settle(std::chrono::milliseconds(1500));
    EXPECT_EQ(StatusField(2), "Disconnected");
    EXPECT_EQ(frame->ConnectionTexts(), (std::vector<std::string>{"Connecting...", "Connected", "Disconnected"}));
}

// The option on: the server goes away and comes back on the same port. The
// window counts down, tries after 1 s, then 2 s, connects again and asks for
// the status once; Disconnect and choosing another watchdog stop the retries.
TEST_F(SilenceTest, ReconnectsWithBackoffAndStopsWhenTold)
{
    ASSERT_NO_FATAL_FAILURE(StartSim({}));
    const std::string port = std::to_string(sim->Port());
    ASSERT_NO_FATAL_FAILURE(OpenOnSim({"ReconnectAutomatically=1"}));
    ASSERT_TRUE(Config->ReconnectAutomatically);
    Click(frame->ConnectWDButton, "Connect");
    ASSERT_TRUE(Pump([this] { return StatusField(2) == "Connected"; }));
    sim->Stop();

    // The first retry after 1 s meets a closed port; the next waits 2 s.
    ASSERT_TRUE(Pump([this] { return StatusField(2) == "Reconnecting in 1 s"; }, std::chrono::seconds(5)));
    ASSERT_TRUE(Pump([this] { return StatusField(2) == "Reconnecting in 2 s"; }, std::chrono::seconds(5)));
    EXPECT_EQ(frame->ConnectionTexts(),
              (std::vector<std::string>{"Connecting...", "Connected", "Disconnected", "Connecting...", "Disconnected"}));

    sim = std::make_unique<WdsimProcess>(std::vector<std::string>{"--port", port, "--record", record});
    ASSERT_TRUE(sim->Ok());
    ASSERT_TRUE(Pump([this] { return StatusField(2) == "Connected"; }, std::chrono::seconds(10)));
    ASSERT_TRUE(Pump([this] { return Label(frame->GetInfoStatusText) == "Info received"; }));
    Settle(std::chrono::milliseconds(500));
    EXPECT_EQ(Recorded(cmdGetInfo), 1u) << "the status is asked for once";

    // Lost again after a good connection: the backoff starts at 1 s again;
    // Disconnect during the countdown ends the retries.
    sim->Stop();
    ASSERT_TRUE(Pump([this] { return StatusField(2) == "Reconnecting in 1 s"; }, std::chrono::seconds(5)));
    Click(frame->DisconnectButton, "Disconnect");
    EXPECT_EQ(StatusField(2), "Disconnected");
    const size_t texts = frame->ConnectionTexts().size();
    Settle(std::chrono::milliseconds(2500));
    EXPECT_EQ(frame->ConnectionTexts().size(), texts) << "a retry after Disconnect";
    EXPECT_EQ(StatusField(2), "Disconnected");

    // Connect to the absent server: it is retried until another watchdog is chosen.
    Click(frame->ConnectWDButton, "Connect");
    ASSERT_TRUE(Pump([this] { return StatusField(2) == "Reconnecting in 1 s"; }, std::chrono::seconds(5)));
    frame->WatchDogCB->SetSelection(1);
    Timed("choose another watchdog", [this] {
        wxCommandEvent pick(wxEVT_COMBOBOX, frame->WatchDogCB->GetId());
        pick.SetEventObject(frame->WatchDogCB);
        pick.SetInt(1);
        frame->WatchDogCB->ProcessWindowEvent(pick);
    });
    EXPECT_EQ(StatusField(2), "Disconnected");
    const size_t after = frame->ConnectionTexts().size();
    Settle(std::chrono::milliseconds(2500));
    EXPECT_EQ(frame->ConnectionTexts().size(), after) << "a retry after another watchdog was chosen";
}


// The Overview's row of the linked watchdog follows the same rule as the
// note: Stale once a request is 10 s unanswered, long before its own rule
// (two periods of 30 s) would say so.
TEST_F(SilenceTest, TheLinkedRowTurnsStaleWithTheNote)
{
    ASSERT_NO_FATAL_FAILURE(StartSim({"--fault", "silent"}));
    ASSERT_NO_FATAL_FAILURE(OpenOnSim({"PeriodicWDInfoRequestTimer=30"}));
    Click(frame->ConnectWDButton, "Connect");
    ASSERT_TRUE(Pump([this] { return StatusField(2) == "Connected"; }));
    TOverviewDlg* overview = TOverviewDlg::ShowOverview(frame, *frame);
    ASSERT_NE(overview, nullptr);
    auto linkedHealth = [overview] { return overview->Rows().at(0).Health(); };
    Click(frame->GetWDInfo, "Get information");
    Settle(std::chrono::seconds(5));
    EXPECT_NE(linkedHealth(), TWatchHealth::Stale) << "stale before the limit";
    ASSERT_TRUE(PumpNoting([this] { return Label(frame->GetInfoStatusText) == "No reply for 10 s"; },
                           std::chrono::seconds(8)));
    EXPECT_TRUE(Pump([&] { return linkedHealth() == TWatchHealth::Stale; }, std::chrono::seconds(2)));
    TOverviewDlg::CloseOverview();
}

}  // namespace
