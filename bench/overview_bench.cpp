// Measures the Overview window at scale against `wdsim --devices N` on
// loopback, polling every 10 s: the longest GUI-thread stall, the CPU of the
// polling threads and of the process, how long a round of polls takes, and
// the memory per watchdog. Needs a display (run under xvfb-run). Prints PASS
// or MISS beside each target; exits 1 only when a step fails.
//
// Usage: overview_bench [SECONDS [N...]]   (default 60 s, N = 200 1000)
#include <dirent.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/timer.h>

#include "Overview.h"
#include "SentrovaMain.h"
#include "WatchdogClass.h"
#include "BenchSupport.h"
#include "WdsimProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPeriodSeconds = 10;
constexpr double kStallTargetMs = 50.0;
constexpr double kCpuTargetPercent = 2.0;
constexpr double kRoundTargetMs = 2000.0;
constexpr int kProbeMs = 5;

double CpuSecondsOfThreads(bool mainOnly)
{
    const long ticks = sysconf(_SC_CLK_TCK);
    const pid_t self = getpid();
    double total = 0;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr)
        return 0;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        const pid_t tid = static_cast<pid_t>(std::atoi(e->d_name));
        if ((tid == self) != mainOnly)
            continue;
        std::ifstream stat(std::string("/proc/self/task/") + e->d_name + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(text.substr(close + 2));
        std::string f;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> f; ++i) {
            if (i == 14)
                utime = std::strtoull(f.c_str(), nullptr, 10);
            if (i == 15)
                stime = std::strtoull(f.c_str(), nullptr, 10);
        }
        total += static_cast<double>(utime + stime) / static_cast<double>(ticks);
    }
    closedir(dir);
    return total;
}

// Runs the event loop for `span`, calling `each` every kProbeMs and
// recording the longest gap between two probes beyond their period: the
// longest time the GUI thread was busy with something else.
double RunLoop(std::chrono::milliseconds span, const std::function<void()>& each)
{
    wxGUIEventLoop loop;
    wxEventLoopActivator active(&loop);
    wxTimer probe;
    const Clock::time_point end = Clock::now() + span;
    Clock::time_point last = Clock::now();
    double worst = 0;
    probe.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        const Clock::time_point now = Clock::now();
        worst = std::max(worst, std::chrono::duration<double, std::milli>(now - last).count() - kProbeMs);
        last = now;
        each();
        if (now >= end)
            loop.Exit();
    });
    probe.Start(kProbeMs);
    loop.Run();
    probe.Stop();
    return worst;
}

const char* Verdict(bool pass)
{
    return pass ? "PASS" : "MISS";
}

bool Measure(int count, int seconds)
{
    std::printf("\n== %d watchdogs, polled every %d s, %d s measured ==\n", count, kPeriodSeconds, seconds);
    WdsimProcess sim({"--devices", std::to_string(count)});
    if (!sim.Ok()) {
        std::fprintf(stderr, "overview_bench: wdsim --devices %d did not start\n", count);
        return false;
    }
    const std::string folder = MakeSimulatedList("overview-bench", sim, count, kPeriodSeconds);
    if (folder.empty())
        return false;
    const char* dir = folder.c_str();
    TOverviewDlg::Notify = [](const wxString&, const wxString&) {};
    auto* frame = new SentrovaFrame(nullptr, std::string(dir) + "/sentrova");
    MainFrame = frame;
    frame->Show();
    RunLoop(std::chrono::milliseconds(500), [] {});

    // Reference: the main window alone, same loop, same span.
    const double baseCpu0 = ProcessCpuSeconds();
    const double baseStall = RunLoop(std::chrono::seconds(5), [] {});
    const double baseCpu = (ProcessCpuSeconds() - baseCpu0) / 5.0 * 100.0;

    const long rssBefore = RssKiB();
    const Clock::time_point opened = Clock::now();
    TOverviewDlg* window = TOverviewDlg::ShowOverview(frame, *frame);
    if (std::getenv("OVERVIEW_BENCH_HIDDEN") != nullptr)  // to tell painting from the rest
        window->Hide();
    const double openMs = std::chrono::duration<double, std::milli>(Clock::now() - opened).count();

    // Every reply each row got, by its time (steady ms).
    std::vector<std::vector<int64_t>> replies(static_cast<size_t>(count));
    double firstRoundMs = -1;
    // Once a second the whole window is repainted at once and timed: what
    // the toolkit's drawing of the table and the pane costs the GUI thread.
    double worstPaintMs = 0;
    int probes = 0;
    auto collect = [&] {
        if (++probes % (1000 / kProbeMs) == 0 && window->IsShown()) {
            const Clock::time_point p0 = Clock::now();
            window->Refresh();
            window->Update();
            worstPaintMs = std::max(worstPaintMs, std::chrono::duration<double, std::milli>(Clock::now() - p0).count());
        }
        const auto& rows = window->Rows();
        bool all = true;
        for (size_t i = 0; i < rows.size() && i < replies.size(); ++i) {
            const auto& s = rows[i].state;
            if (s.Replies() > replies[i].size())
                replies[i].push_back(s.LastReplyMs());
            all &= !replies[i].empty();
        }
        if (all && firstRoundMs < 0)
            firstRoundMs = std::chrono::duration<double, std::milli>(Clock::now() - opened).count();
    };
    // Let the first round settle, then measure the CPU over whole periods.
    RunLoop(std::chrono::seconds(3), collect);
    const double cpu0 = ProcessCpuSeconds();
    const double main0 = CpuSecondsOfThreads(true);
    const double workers0 = CpuSecondsOfThreads(false);
    const auto start = Clock::now();
    const double stall = RunLoop(std::chrono::seconds(seconds), collect);
    const double span = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = (ProcessCpuSeconds() - cpu0) / span * 100.0;
    const double mainThread = (CpuSecondsOfThreads(true) - main0) / span * 100.0;
    // Per-thread figures come in 10 ms ticks, too coarse for a dozen workers
    // that each run a few milliseconds: the polling figure is the process's
    // CPU less the GUI thread's (so it also holds the toolkit's own threads).
    const double workers = std::max(0.0, cpu - mainThread);
    const double workerTicks = (CpuSecondsOfThreads(false) - workers0) / span * 100.0;
    const long rssAfter = RssKiB();

    // Round n: from the first to the last row's n-th reply.
    size_t rounds = SIZE_MAX;
    for (const auto& r : replies)
        rounds = std::min(rounds, r.size());
    double worstRound = 0;
    std::vector<double> roundMs;
    for (size_t n = 0; n < rounds; ++n) {
        int64_t lo = INT64_MAX, hi = INT64_MIN;
        for (const auto& r : replies) {
            lo = std::min(lo, r[n]);
            hi = std::max(hi, r[n]);
        }
        roundMs.push_back(static_cast<double>(hi - lo));
        worstRound = std::max(worstRound, static_cast<double>(hi - lo));
    }
    const uint64_t polls = window->Poller().PollsStarted();
    // The window's own timer rounds, from the start (the first takes in the first results).
    const double worstTickMs = static_cast<double>(window->LongestTick().count()) / 1000.0;

    const auto closing = Clock::now();
    TOverviewDlg::CloseOverview();
    const double closeMs = std::chrono::duration<double, std::milli>(Clock::now() - closing).count();
    frame->Destroy();
    RunLoop(std::chrono::milliseconds(300), [] {});
    sim.Stop();

    std::printf("complete rounds: %zu (polls started %llu)\n", rounds, static_cast<unsigned long long>(polls));
    std::printf("round times ms:");
    for (double r : roundMs)
        std::printf(" %.0f", r);
    std::printf("\n");
    std::printf("%-48s %10.1f   (main window alone: %.1f)   target < %.0f: %s\n", "longest GUI-thread stall, ms",
                stall, baseStall, kStallTargetMs, Verdict(stall < kStallTargetMs));
    std::printf("%-48s %10.1f   target < %.0f: %s\n", "longest timer round of the window, ms", worstTickMs,
                kStallTargetMs, Verdict(worstTickMs < kStallTargetMs));
    std::printf("%-48s %10.1f   target < %.0f: %s\n", "longest full repaint of the window, ms", worstPaintMs,
                kStallTargetMs, Verdict(worstPaintMs < kStallTargetMs));
    std::printf("%-48s %10.1f\n", "opening the window (GUI thread), ms", openMs);
    std::printf("%-48s %10.1f\n", "closing it (stops and joins the pool), ms", closeMs);
    std::printf("%-48s %10.2f   (their own tick counts: %.2f)   target < %.0f: %s\n",
                "all threads but the GUI thread, % of one core", workers, workerTicks, kCpuTargetPercent,
                Verdict(workers < kCpuTargetPercent));
    std::printf("%-48s %10.2f   (main window alone: %.2f)\n", "whole process, % of one core", cpu, baseCpu);
    std::printf("%-48s %10.2f\n", "GUI thread, % of one core", mainThread);
    std::printf("%-48s %10.0f\n", "first round, from opening, ms", firstRoundMs);
    std::printf("%-48s %10.0f   target < %.0f: %s\n", "worst later round, first to last reply, ms", worstRound,
                kRoundTargetMs, Verdict(rounds > 1 && worstRound < kRoundTargetMs));
    std::printf("%-48s %10.1f   (RSS %ld -> %ld KiB; a row holds %zu bytes)\n", "memory per watchdog, KiB",
                static_cast<double>(rssAfter - rssBefore) / count, rssBefore, rssAfter, sizeof(TOverviewDlg::Row));
    std::string cleanup = std::string("rm -rf '") + dir + "'";
    if (std::system(cleanup.c_str()) != 0)
        std::fprintf(stderr, "overview_bench: could not remove %s\n", dir);
    return rounds > 0;
}

}  // namespace

int main(int argc, char** argv)
{
    int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    if (seconds < 10)
        seconds = 10;
    std::vector<int> counts;
    for (int i = 2; i < argc; ++i)
        counts.push_back(std::atoi(argv[i]));
    if (counts.empty())
        counts = {200, 1000};

    wxApp::SetInstance(new wxApp);
    int wxArgc = 1;
    char* wxArgv[] = {argv[0], nullptr};
    if (!wxEntryStart(wxArgc, wxArgv)) {
        std::fprintf(stderr, "overview_bench: no display (run under xvfb-run)\n");
        return 1;
    }
    wxTheApp->CallOnInit();
    delete wxLog::SetActiveTarget(new wxLogStderr);
    bool ok = true;
    for (int n : counts)
        ok &= n > 0 && Measure(n, seconds);
    wxTheApp->OnExit();
    wxEntryCleanup();
    return ok ? 0 : 1;
}
