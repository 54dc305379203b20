// Measures the main window with a 10 000-entry reset log against the simulator
// on loopback: the fetch per entry through the window beside a 300-entry one,
// the longest GUI-thread call (timer tick, button handler, event dispatch)
// while the log is held and the periodic request runs, how often the log list
// is refilled, the longest wait another thread has for the status records'
// lock, the heap a listed entry takes, and the whole program's CPU use while
// connected and idle. Needs a display (xvfb-run). Exits 1 only when a step fails.
#include <malloc.h>
#include <time.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/utils.h>

#include "Config.h"
#include "BenchSupport.h"
#include "SentrovaMain.h"
#include "WatchdogClass.h"
#include "WdsimProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kSmallLog = 300;
constexpr uint32_t kLargeLog = 10000;
constexpr double kLongestCallTargetMs = 50;
constexpr double kLockWaitTargetMs = 1;
constexpr double kGrowthTarget = 1.2;
constexpr double kIdleCpuTargetPercent = 0.5;
constexpr auto kHeldSpan = std::chrono::seconds(10);
constexpr auto kIdleSpan = std::chrono::seconds(10);

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// CPU time of the calling thread: a call's own work, without the time the
// thread waited for a core on a busy machine.
double ThreadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

bool Fail(const char* what)
{
    std::fprintf(stderr, "bench_gui: %s\n", what);
    return false;
}

const char* Verdict(bool met)
{
    return met ? "PASS" : "MISS";
}

class BenchFrame : public SentrovaFrame {
public:
    using SentrovaFrame::SentrovaFrame;
    using TMainFrame::ConnectWDButton;
    using TMainFrame::DisconnectButton;
    using TMainFrame::GetLogButton;
    using TMainFrame::GetWDInfo;
    using TMainFrame::LogListBox;
    using TMainFrame::MainStatusBar;
    using TMainFrame::SetSettingsButton;
    using TMainFrame::WatchDogCB;
};

std::set<int> ThreadIds()
{
    std::set<int> ids;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                ids.insert(std::atoi(e->d_name));
        closedir(d);
    }
    return ids;
}

long long ThreadWakeups(int tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    const std::string key = "voluntary_ctxt_switches:";
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0)
            return std::atoll(line.c_str() + key.size());
    return -1;
}

// Drives the window as the event loop and its 50 ms timer would, timing every
// GUI-thread call.
class Driver {
public:
    explicit Driver(BenchFrame* f) : frame(f) {}

    template <typename F>
    void Timed(const char* what, F&& call)
    {
        const auto start = Clock::now();
        const double cpuStart = ThreadCpuMs();
        call();
        const double cpu = ThreadCpuMs() - cpuStart;
        const double took = Ms(Clock::now() - start);
        if (took > longest) {
            longest = took;
            longestWhat = what;
        }
        if (cpu > longestCpu) {
            longestCpu = cpu;
            longestCpuWhat = what;
        }
        double& kind = byKind[what];
        kind = std::max(kind, took);
    }

    // Longest wall-clock time per kind of call, e.g. "timer tick 1.2 ms, ...".
    std::string Kinds() const
    {
        std::string out;
        char item[96];
        for (const auto& k : byKind) {
            std::snprintf(item, sizeof item, "%s%s %.2f ms", out.empty() ? "" : ", ", k.first.c_str(), k.second);
            out += item;
        }
        return out;
    }

    void Tick()
    {
        Timed("timer tick", [this] {
            wxTimerEvent event(*frame->GetMainTimer());
            frame->ProcessWindowEvent(event);
        });
        lastTick = Clock::now();
    }

    void Click(wxWindow* control, const char* what)
    {
        Timed(what, [control] {
            wxCommandEvent event(wxEVT_BUTTON, control->GetId());
            event.SetEventObject(control);
            control->ProcessWindowEvent(event);
        });
    }

    // Runs until `done` holds or `limit` passes; false on time-out.
    bool Until(const std::function<bool()>& done, Clock::duration limit = std::chrono::seconds(120))
    {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            // The link's texts wait in the window's queue: these are its handlers.
            Timed("handed-over texts", [] { wxTheApp->ProcessPendingEvents(); });
            // The toolkit's own dispatch: painting, layout, input, idle processing.
            Timed("toolkit dispatch", [] { wxYield(); });
            if (Clock::now() - lastTick >= std::chrono::milliseconds(50))
                Tick();
            if (done())
                return true;
            wxMilliSleep(1);
        }
        return done();
    }

    void Reset()
    {
        longest = 0;
        longestWhat = "none";
        longestCpu = 0;
        longestCpuWhat = "none";
        byKind.clear();
    }

    BenchFrame* frame;
    Clock::time_point lastTick = Clock::now();
    double longest = 0;  // wall clock
    std::string longestWhat = "none";
    double longestCpu = 0;  // the GUI thread's own CPU time
    std::string longestCpuWhat = "none";
    std::map<std::string, double> byKind;
};

std::string Status(BenchFrame* frame)
{
    return std::string(frame->MainStatusBar->GetStatusText(2).utf8_str());
}

void Select(BenchFrame* frame, int row)
{
    frame->WatchDogCB->Choose(row);
    wxCommandEvent event(wxEVT_COMBOBOX, frame->WatchDogCB->GetId());
    event.SetEventObject(frame->WatchDogCB);
    frame->WatchDogCB->ProcessWindowEvent(event);
}

size_t HeldEntries(uint32_t row)
{
    std::lock_guard<std::recursive_mutex> g(Watchdogs->DataLock());
    const TWDGData* d = Watchdogs->GetWDGData(row);
    return d != nullptr ? d->GetLogItemsCount() : 0;
}

// Connects the given row, reads its status and fetches its whole log through
// the window: ms per entry, or negative.
double FetchThroughWindow(Driver& drive, uint32_t row, uint32_t entries)
{
    BenchFrame* frame = drive.frame;
    Select(frame, static_cast<int>(row));
    drive.Click(frame->ConnectWDButton, "Connect");
    if (!drive.Until([&] { return Status(frame) == "Connected"; }, std::chrono::seconds(10)))
        return -1;
    Watchdogs->DataUpdated = false;
    drive.Click(frame->GetWDInfo, "Get information");
    const auto reported = [row] {
        std::lock_guard<std::recursive_mutex> g(Watchdogs->DataLock());
        const TWDGData* d = Watchdogs->GetWDGData(row);
        return d != nullptr ? d->logEntries : 0;
    };
    if (!drive.Until([&] { return reported() == entries; }, std::chrono::seconds(10)))
        return -1;
    drive.Tick();
    const auto start = Clock::now();
    drive.Click(frame->GetLogButton, "Get Log");
    if (!drive.Until([] { return !Watchdogs->GettingLog.load(); }))
        return -1;
    const double perEntry = Ms(Clock::now() - start) / entries;
    return HeldEntries(row) == entries ? perEntry : -1;
}

bool Run(const std::string& dir)
{
    WdsimProcess small({"--log-entries", std::to_string(kSmallLog)});
    WdsimProcess large({"--log-entries", std::to_string(kLargeLog)});
    if (!small.Ok() || !large.Ok())
        return Fail("the simulator did not start");
    {
        std::ofstream ini(dir + "/sentrovaSettings.ini");
        ini << "[Options]\nConnectDelay=20\n[Watchdogs]\nCount=2\n"
            << "[Watchdog0]\nName=small\nAddress=127.0.0.1\nPort=" << small.Port() << "\n"
            << "[Watchdog1]\nName=large\nAddress=127.0.0.1\nPort=" << large.Port() << "\n";
    }
    auto* frame = new BenchFrame(nullptr, dir + "/sentrova");
    MainFrame = frame;
    frame->GetMainTimer()->Stop();  // ticks are driven and timed here
    frame->Show();
    Driver drive(frame);
    drive.Tick();

    // ---- Fetch through the window, 300 and 10 000 entries, same run
    const double smallPerEntry = FetchThroughWindow(drive, 0, kSmallLog);
    if (smallPerEntry < 0)
        return Fail("the 300-entry fetch through the window failed");
    const double smallLongest = drive.longestCpu;
    drive.Reset();
    const double largePerEntry = FetchThroughWindow(drive, 1, kLargeLog);
    if (largePerEntry < 0)
        return Fail("the 10 000-entry fetch through the window failed");
    const double fetchLongest = drive.longestCpu;
    const std::string fetchLongestWhat = drive.longestCpuWhat;
    std::printf("Reset-log fetch through the window (ms per entry)\n");
    std::printf("  %5u entries   %7.4f   (longest GUI-thread call %.1f ms CPU)\n", kSmallLog, smallPerEntry,
                smallLongest);
    std::printf("  %5u entries   %7.4f   (longest GUI-thread call %.1f ms CPU, %s)\n", kLargeLog, largePerEntry,
                fetchLongest, fetchLongestWhat.c_str());
    std::printf("  %u/%u  %.2fx   target: within %.1fx   %s\n", kLargeLog, kSmallLog, largePerEntry / smallPerEntry,
                kGrowthTarget, Verdict(largePerEntry / smallPerEntry <= kGrowthTarget));
    std::fflush(stdout);

    // ---- The list is filled once, after the fetch
    drive.Reset();
    const size_t heapBefore = mallinfo2().uordblks;
    drive.Tick();
    const size_t heapAfter = mallinfo2().uordblks;
    const double fillMs = drive.longestCpu;
    if (frame->LogListBox->GetCount() != kLargeLog)
        return Fail("the list does not show the fetched log");
    std::printf("Filling the list with %u lines: %.1f ms CPU (one tick, once per changed log); "
                "%.0f bytes of heap per line\n",
                kLargeLog, fillMs, static_cast<double>(heapAfter - heapBefore) / kLargeLog);
    std::fflush(stdout);

    // The toolkit measures the new rows in the background once after a fill;
    // that settles before the steady state is measured.
    drive.Reset();
    drive.Until([] { return false; }, std::chrono::seconds(3));
    std::printf("  after the fill: longest toolkit dispatch %.1f ms while it settles (3 s)\n", drive.longest);

    // ---- 10 000 entries held, periodic request every second
    Config->PeriodicWDInfoRequestTimer = 1;
    Config->PeriodicWDInfoRequest = true;
    std::atomic<bool> probing{true};
    std::atomic<long long> longestWaitNs{0};
    std::atomic<long> probes{0};
    // Stands in for the link thread: how long it would wait for the records' lock.
    std::thread probe([&] {
        while (probing) {
            const auto start = Clock::now();
            {
                std::lock_guard<std::recursive_mutex> g(Watchdogs->DataLock());
            }
            const long long waited = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
            if (waited > longestWaitNs)
                longestWaitNs = waited;
            ++probes;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    drive.Reset();
    frame->LogListBox->SetSelection(5);
    int refills = 0;
    uint64_t repliesBefore;
    {
        std::lock_guard<std::recursive_mutex> g(Watchdogs->DataLock());
        repliesBefore = Watchdogs->GetWDGData(1)->statusReplies;
    }
    std::vector<double> clickToReply;
    int clicks = 0;
    const auto heldEnd = Clock::now() + kHeldSpan;
    auto nextClick = Clock::now() + std::chrono::milliseconds(700);
    while (Clock::now() < heldEnd) {
        drive.Until([] { return false; }, std::chrono::milliseconds(20));
        if (frame->LogListBox->GetSelection() != 5) {
            ++refills;  // a refill drops the operator's selected line
            frame->LogListBox->SetSelection(5);
        }
        if (Clock::now() >= nextClick) {
            Watchdogs->DataUpdated = false;
            const auto start = Clock::now();
            drive.Click(frame->GetWDInfo, "Get information");
            if (!drive.Until([] { return Watchdogs->DataUpdated.load(); }, std::chrono::seconds(10)))
                return Fail("a status request went unanswered");
            clickToReply.push_back(Ms(Clock::now() - start));
            drive.Click(frame->SetSettingsButton, "Set settings");
            ++clicks;
            nextClick = Clock::now() + std::chrono::milliseconds(1500);
        }
    }
    probing = false;
    probe.join();
    uint64_t repliesAfter;
    {
        std::lock_guard<std::recursive_mutex> g(Watchdogs->DataLock());
        repliesAfter = Watchdogs->GetWDGData(1)->statusReplies;
    }
    Config->PeriodicWDInfoRequest = false;
    const double lockWaitMs = static_cast<double>(longestWaitNs.load()) / 1e6;
    std::printf("10 000 entries held, periodic request every 1 s, %lld s; %llu status replies drawn, %d clicks each of "
                "Get information and Set settings\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kHeldSpan).count()),
                static_cast<unsigned long long>(repliesAfter - repliesBefore), clicks);
    double ownLongest = 0;
    for (const auto& k : drive.byKind)
        if (k.first != "toolkit dispatch")
            ownLongest = std::max(ownLongest, k.second);
    std::printf("  longest of the window's own calls (ticks, handlers, handed-over texts) %.2f ms   "
                "target: under %.0f ms   %s\n",
                ownLongest, kLongestCallTargetMs, Verdict(ownLongest < kLongestCallTargetMs));
    std::printf("  by kind (wall clock): %s\n", drive.Kinds().c_str());
    std::printf("  longest call by the GUI thread's CPU time %.2f ms (%s)\n", drive.longestCpu,
                drive.longestCpuWhat.c_str());
    std::printf("  list refills %d   target: 0 (the log did not change)   %s\n", refills, Verdict(refills == 0));
    std::printf("  longest wait for the records' lock %.3f ms over %ld tries   target: under %.0f ms   %s\n",
                lockWaitMs, probes.load(), kLockWaitTargetMs, Verdict(lockWaitMs < kLockWaitTargetMs));
    std::sort(clickToReply.begin(), clickToReply.end());
    if (!clickToReply.empty())
        std::printf("  \"Get information\" click to reply filed: median %.2f ms, longest %.2f ms\n",
                    clickToReply[clickToReply.size() / 2], clickToReply.back());
    std::fflush(stdout);

    // ---- The whole program connected and idle, on its real event loop and timer
    drive.Click(frame->DisconnectButton, "Disconnect");
    Select(frame, 0);
    const std::set<int> before = ThreadIds();
    drive.Click(frame->ConnectWDButton, "Connect");
    std::vector<int> linkTids;
    for (int tid : ThreadIds())
        if (!before.count(tid))
            linkTids.push_back(tid);
    if (!drive.Until([&] { return Status(frame) == "Connected"; }, std::chrono::seconds(10)) || linkTids.size() != 1)
        return Fail("could not connect for the idle measurement");
    // Twice on the real event loop: as the program runs (its 50 ms timer on),
    // and with the timer stopped, which shows what the timer's ticks cost.
    std::printf("Whole program connected and idle on its event loop\n");
    for (const bool timerOn : {true, false}) {
        if (timerOn)
            frame->GetMainTimer()->Start(50, wxTIMER_CONTINUOUS);
        wxEventLoop loop;
        wxTimer stopper;
        stopper.Bind(wxEVT_TIMER, [&loop](wxTimerEvent&) { loop.Exit(); });
        // One second to settle after the connect, then the measured span.
        stopper.StartOnce(1000);
        loop.Run();
        const long long wakeupsBefore = ThreadWakeups(linkTids[0]);
        const double cpuBefore = ProcessCpuSeconds();
        const auto idleStart = Clock::now();
        stopper.StartOnce(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(kIdleSpan).count()));
        loop.Run();
        const double wall = std::chrono::duration<double>(Clock::now() - idleStart).count();
        const double cpu = ProcessCpuSeconds() - cpuBefore;
        const double wakeups = static_cast<double>(ThreadWakeups(linkTids[0]) - wakeupsBefore) / wall;
        frame->GetMainTimer()->Stop();
        const double percent = 100.0 * cpu / wall;
        if (timerOn) {
            std::printf("  as it runs, %.1f s: CPU %.3f %% of one core   target: under %.1f %%   %s\n", wall, percent,
                        kIdleCpuTargetPercent, Verdict(percent < kIdleCpuTargetPercent));
            std::printf("  link thread wake-ups %.1f per second   target: under 50   %s\n", wakeups,
                        Verdict(wakeups < 50));
        } else {
            std::printf("  reference, the 50 ms timer stopped, %.1f s: CPU %.3f %% of one core\n", wall, percent);
        }
    }
    std::fflush(stdout);

    frame->Destroy();
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (MainFrame != nullptr && Clock::now() < end) {
        wxTheApp->ProcessPendingEvents();
        wxYield();
        wxMilliSleep(2);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv)) {
        std::fputs("bench_gui: cannot initialise wxWidgets (is there a display?)\n", stderr);
        return 1;
    }
    wxTheApp->CallOnInit();
    delete wxLog::SetActiveTarget(new wxLogStderr);
    char templ[] = "/tmp/sentrova-bench-gui-XXXXXX";
    bool ok = false;
    if (mkdtemp(templ) != nullptr) {
        ok = Run(templ);
        std::error_code ignored;
        std::filesystem::remove_all(templ, ignored);
    }
    wxTheApp->OnExit();
    wxEntryCleanup();
    return ok ? 0 : 1;
}
