// The History view at scale: a journal of N watchdogs (default 1000) over 90
// days, the Overview polling `wdsim --devices N`, and the History page opened,
// used (a bar clicked, which selects every watchdog that reset that day;
// hovering; the range changed twice) and timed. The GUI thread is measured
// from outside the process by gui_probe (a _NET_WM_PING every 5 ms through
// the X server, and the first appearance of the bars' colour on screen);
// the in-process figures (reading on the worker, first paint, longest
// paint) are printed beside them. Needs a display (run under xvfb-run).
//
// Usage: history_bench [realistic|bound] [N]
//   realistic: a reset a day per watchdog, triggers stopped and back every
//              third day, contact lost and back every fifth;
//   bound:     a reset a day with all four events around it every day: the
//              rate the journal's size bound is made for.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/timer.h>

#include "History.h"
#include "Journal.h"
#include "Overview.h"
#include "SentrovaMain.h"
#include "WatchdogClass.h"
#include "WdsimProcess.h"

namespace {

constexpr double kOpenTargetMs = 1000;
constexpr double kAwayTargetMs = 50;
constexpr int kDays = 90;

int64_t MonotonicNs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// CPU time of the calling thread: its own work, whatever the machine's load.
double ThreadCpuMs()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

int64_t UnixMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Runs the event loop until `done` or `ms` ran out, calling `each` every 5 ms.
void Pump(int ms, const std::function<bool()>& done = {}, const std::function<void()>& each = {})
{
    wxGUIEventLoop loop;
    wxEventLoopActivator active(&loop);
    wxTimer timer;
    const int64_t end = MonotonicNs() + static_cast<int64_t>(ms) * 1000000;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (each)
            each();
        if (MonotonicNs() >= end || (done && done()))
            loop.Exit();
    });
    timer.Start(5);
    loop.Run();
    timer.Stop();
}

class ProbedOverview : public TOverviewDlg {
public:
    using TOverviewDlg::TOverviewDlg;
    using TOverviewFrame::OverviewNotebook;
};

struct TGenerated {
    size_t lines = 0;
    uint64_t bytes = 0;
    size_t files = 0;
    double seconds = 0;
};

// The journal of `count` watchdogs at ports from `port` over kDays days and today until now.
TGenerated Generate(const std::string& stateDir, int count, uint16_t port, bool bound)
{
    const auto start = std::chrono::steady_clock::now();
    const int64_t now = UnixMs();
    const std::vector<int64_t> days = LocalDayBounds(now, kDays + 1);
    std::vector<TJournalEntry> entries;
    auto add = [&](int64_t ms, int i, const char* kind, const std::string& text, bool counts, uint64_t o,
                   uint64_t n) {
        if (ms >= now)
            return;
        TJournalEntry e;
        e.unixMs = ms;
        e.watchdog = "Rack " + std::to_string(1000 + i).substr(1);
        e.address = "127.0.0.1:" + std::to_string(port + i);
        e.kind = kind;
        e.text = text;
        e.hasCounts = counts;
        e.oldValue = o;
        e.newValue = n;
        entries.push_back(std::move(e));
    };
    for (int i = 0; i < count; ++i) {
        uint64_t resets = 0;
        uint64_t triggers = 1000;
        for (size_t d = 0; d + 1 < days.size(); ++d) {
            const int64_t t = days[d] + (static_cast<int64_t>(i) * 7919 + static_cast<int64_t>(d) * 104729) % 79200000 +
                              3600000;
            triggers += 3000 + static_cast<uint64_t>(i % 50);
            if (bound || d % 3 == 0) {
                add(t - 120000, i, "triggers_stopped",
                    "Triggers stopped at " + std::to_string(triggers) + ": not triggered for 61 s, the host may have hung",
                    true, triggers, triggers);
                add(t + 180000, i, "triggers_back",
                    "Triggers back: the count moved from " + std::to_string(triggers) + " to " +
                        std::to_string(triggers + 1),
                    true, triggers, triggers + 1);
            }
            add(t, i, "resets_rose",
                "Resets rose from " + std::to_string(resets) + " to " + std::to_string(resets + 1), true, resets,
                resets + 1);
            ++resets;
            if (bound || d % 5 == 0) {
                add(t + 600000, i, "contact_lost", "Contact lost: no valid reply for 31 s", false, 0, 0);
                add(t + 1500000, i, "contact_back", "Contact back", false, 0, 0);
            }
        }
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const TJournalEntry& a, const TJournalEntry& b) { return a.unixMs < b.unixMs; });
    TJournal journal(stateDir + "/sentrova");
    TGenerated g;
    for (const TJournalEntry& e : entries)
        if (journal.Append(e))
            ++g.lines;
    for (const std::string& file : TLineFile::Generations(journal.Path())) {
        std::ifstream in(file, std::ios::binary | std::ios::ate);
        g.bytes += static_cast<uint64_t>(in.tellg());
        ++g.files;
    }
    g.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return g;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

const char* Verdict(bool pass)
{
    return pass ? "PASS" : "MISS";
}

}  // namespace

int main(int argc, char** argv)
{
    const bool bound = argc > 1 && std::string(argv[1]) == "bound";
    const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000;

    WdsimProcess sim({"--devices", std::to_string(count)});
    if (!sim.Ok()) {
        std::fprintf(stderr, "history_bench: wdsim did not start\n");
        return 1;
    }
    setpriority(PRIO_PROCESS, static_cast<id_t>(sim.Pid()), 10);  // stands in for devices elsewhere
    char pattern[] = "/tmp/history-bench-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (dir == nullptr)
        return 1;
    const std::string state = std::string(dir) + "/state";
    setenv("XDG_STATE_HOME", state.c_str(), 1);

    std::printf("== %d watchdogs x %d days, %s journal ==\n", count, kDays, bound ? "bound" : "realistic");
    const TGenerated g = Generate(state, count, sim.Port(), bound);
    std::printf("journal: %zu lines, %.1f MiB in %zu files (written in %.1f s)\n", g.lines, g.bytes / 1048576.0,
                g.files, g.seconds);

    // The worker's part alone: reading and summing 90 days, three times.
    const std::string path = TJournal(state + "/sentrova").Path();
    std::vector<double> reads;
    size_t resets = 0;
    int64_t reach = 0;
    for (int run = 0; run < 3; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        const int64_t now = UnixMs();
        const THistory h = ReadHistory(path, LocalDayBounds(now, kDays), now);
        reads.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        resets = 0;
        for (uint64_t r : h.PeriodResets())
            resets += r;
        reach = (now - h.reachMs) / 86400000;
    }
    std::printf("ReadHistory, 90 days: %.0f ms median of 3 (%.0f-%.0f); %zu resets; the journal reaches back %lld days\n",
                Median(reads), *std::min_element(reads.begin(), reads.end()),
                *std::max_element(reads.begin(), reads.end()), resets, static_cast<long long>(reach));

    // The reader's library against the writer's, on the newest file: why
    // the journal is read with simdjson.
    {
        const std::vector<std::string> lines = TLineFile::ReadAll(path);
        auto t0 = std::chrono::steady_clock::now();
        size_t parsed = 0;
        for (const std::string& line : lines)
            parsed += !nlohmann::json::parse(line, nullptr, false).is_discarded();
        const double nlohmannMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        t0 = std::chrono::steady_clock::now();
        size_t read = 0;
        size_t damaged = 0;
        TJournal::ReadFile(path, [&read](TJournalEntry&) { ++read; }, damaged);
        const double simdjsonMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        std::printf("newest file, %zu lines: nlohmann::json::parse per line %.0f ms, TJournal::ReadFile (simdjson) %.0f ms "
                    "(%zu/%zu read)\n",
                    lines.size(), nlohmannMs, simdjsonMs, parsed, read);
    }

    {
        std::ofstream ini(std::string(dir) + "/sentrovaSettings.ini");
        ini << "[Options]\nConnectDelay=19\nPeriodicWDInfoRequestTimer=10\n"
            << "[Overview]\nX=0\nY=0\nWidth=1270\nHeight=1000\nSash=420\nHistoryHours=" << kDays * 24 << "\n"
            << "[Watchdogs]\nCount=" << count << "\n";
        for (int i = 0; i < count; ++i)
            ini << "[Watchdog" << i << "]\nName=Rack " << std::to_string(1000 + i).substr(1)
                << "\nAddress=127.0.0.1\nPort=" << sim.Port() + i << "\n";
    }

    wxApp::SetInstance(new wxApp);
    int wxArgc = 1;
    char* wxArgv[] = {argv[0], nullptr};
    if (!wxEntryStart(wxArgc, wxArgv)) {
        std::fprintf(stderr, "history_bench: no display (run under xvfb-run)\n");
        return 1;
    }
    wxTheApp->CallOnInit();
    delete wxLog::SetActiveTarget(new wxLogStderr);
    TOverviewDlg::Notify = [](const wxString&, const wxString&) {};
    auto* frame = new SentrovaFrame(nullptr, std::string(dir) + "/sentrova");
    MainFrame = frame;
    frame->Show();
    auto* window = new ProbedOverview(frame, *frame);
    window->Show();
    THistoryView* view = window->History();
    Pump(5000);  // the first rounds of polls

    // The probe: pings for the whole run; the bars' colour looked for in a
    // strip across the middle of the page.
    const wxRect page = window->OverviewNotebook->GetScreenRect();
    const int seconds = 24;
    const std::string title(window->GetTitle().utf8_str());  // the probe finds the window by it
    int out[2];
    if (pipe(out) != 0)
        return 1;
    const pid_t probe = fork();
    if (probe == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        const std::string args[] = {GUI_PROBE_PATH, title, std::to_string(seconds), std::to_string(page.x),
                                    std::to_string(page.y + page.height / 2), std::to_string(page.width), "4",
                                    "4678B4"};
        execl(args[0].c_str(), args[0].c_str(), args[1].c_str(), args[2].c_str(), args[3].c_str(), args[4].c_str(),
              args[5].c_str(), args[6].c_str(), args[7].c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    const int64_t probeStart = MonotonicNs();
    Pump(3000);  // reference: the Events page, polling

    const int64_t clickNs = MonotonicNs();
    const double switchCpu0 = ThreadCpuMs();
    window->OverviewNotebook->SetSelection(1);
    window->Update();  // the page drawn as the toolkit does at once
    const double switchCpuMs = ThreadCpuMs() - switchCpu0;
    const double switchMs = (MonotonicNs() - clickNs) / 1e6;
    Pump(10000, [&] { return view->DataPaints() > 0; });
    const int64_t shownNs = MonotonicNs();
    const double inOpenMs = static_cast<double>(view->OpenTime().count());
    const double readMs = static_cast<double>(view->ReadTime().count());
    Pump(1500);

    // A bar two days back: every watchdog reset that day.
    const int64_t useNs = MonotonicNs();
    const size_t periods = view->Shown() != nullptr ? view->Shown()->Periods() : 0;
    view->ClickAt(view->BarCentre(periods >= 2 ? periods - 2 : 0));
    const size_t selected = window->HistorySelection().size();
    Pump(1500);
    // Hovering across the bars and time lines for two seconds.
    const wxSize size = view->Canvas()->GetClientSize();
    int step = 0;
    Pump(2000, {}, [&] {
        wxMouseEvent motion(wxEVT_MOTION);
        motion.SetPosition(wxPoint(20 + (step * 13) % std::max(1, size.x - 40), 60 + (step * 7) % std::max(1, size.y - 80)));
        ++step;
        view->Canvas()->GetEventHandler()->ProcessEvent(motion);
    });
    // The range changed and back: read again on the worker each time.
    // The GUI thread's own work, without the machine's load: the shortest
    // and the median of 20 forced repaints with the bar's watchdogs selected,
    // and of 5 selections of them through a bar.
    std::vector<double> paints, paintsCpu;
    for (int k = 0; k < 20; ++k) {
        const auto p0 = std::chrono::steady_clock::now();
        const double c0 = ThreadCpuMs();
        view->SelectionChanged();  // drawn anew, not from the picture kept
        view->Canvas()->Update();
        paintsCpu.push_back(ThreadCpuMs() - c0);
        paints.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - p0).count());
        Pump(40);  // the probe's pings are answered in between
    }
    std::vector<double> selects, selectsCpu;
    for (int k = 0; k < 5; ++k) {
        const auto p0 = std::chrono::steady_clock::now();
        const double c0 = ThreadCpuMs();
        view->ClickAt(view->BarCentre(periods >= 2 ? periods - 2 - static_cast<size_t>(k % 2) : 0));
        window->Update();
        selectsCpu.push_back(ThreadCpuMs() - c0);
        selects.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - p0).count());
        Pump(100);
    }
    const int64_t rangeNs = MonotonicNs();
    view->SetRangeHours(30 * 24);
    Pump(10000, [&] { return !view->Reading(); });
    Pump(500);
    view->SetRangeHours(kDays * 24);
    Pump(10000, [&] { return !view->Reading(); });
    const int64_t endNs = MonotonicNs();
    const double paintMs = static_cast<double>(view->LongestPaint().count()) / 1000.0;
    const double paintCpuMs = static_cast<double>(view->LongestPaintCpu().count()) / 1000.0;
    const double tickMs = static_cast<double>(window->LongestTick().count()) / 1000.0;
    // The probe runs on by itself; the loop keeps answering it meanwhile.
    Pump(static_cast<int>(std::max<int64_t>(0, probeStart / 1000000 + seconds * 1000 + 500 - MonotonicNs() / 1000000)));

    std::string report;
    char buf[4096];
    ssize_t n = 0;
    while ((n = read(out[0], buf, sizeof buf)) > 0)
        report.append(buf, static_cast<size_t>(n));
    int status = 0;
    waitpid(probe, &status, 0);
    close(out[0]);
    TOverviewDlg::CloseOverview();
    frame->Destroy();
    Pump(300);
    wxTheApp->OnExit();
    wxEntryCleanup();
    sim.Stop();

    // The probe's answers, by phase.
    double before = 0, opening = 0, using_ = 0, ranges = 0, worst = 0;
    int64_t colourNs = -1;
    std::istringstream lines(report);
    std::string key;
    size_t pings = 0;
    double p99 = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream f(line);
        f >> key;
        if (key == "pings")
            f >> pings;
        else if (key == "p99_ms")
            f >> p99;
        else if (key == "slow") {
            long long at = 0;
            double ms = 0;
            f >> at >> ms;
            worst = std::max(worst, ms);
            double& phase = at < clickNs ? before : at < useNs ? opening : at < rangeNs ? using_ : ranges;
            phase = std::max(phase, ms);
        } else if (key == "max_ms") {
            f >> worst;
        } else if (key == "colour") {
            long long at = 0;
            int on = 0;
            f >> at >> on;
            if (on == 1 && at >= clickNs && colourNs < 0)
                colourNs = at;
        }
    }
    const double outOpenMs = colourNs > 0 ? (colourNs - clickNs) / 1e6 : -1;
    std::printf("probe: %zu pings over %d s, p99 %.1f ms (probe exit %d)\n", pings, seconds, p99,
                WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    std::printf("%-58s %8.0f   target < %.0f: %s\n", "opening, click to bars on screen (outside), ms", outOpenMs,
                kOpenTargetMs, Verdict(outOpenMs >= 0 && outOpenMs < kOpenTargetMs));
    std::printf("%-58s %8.0f   (reading on the worker %.0f ms)\n", "opening, asked to first paint (inside), ms", inOpenMs,
                readMs);
    std::printf("%-58s %8.1f   (CPU %.1f)\n", "switching to the page and drawing it (inside), ms", switchMs,
                switchCpuMs);
    std::printf("%-58s %8.1f   target < %.0f: %s\n", "longest answer to a ping, whole run, ms", worst, kAwayTargetMs,
                Verdict(worst < kAwayTargetMs));
    std::printf("  %-56s %8.1f\n", "before the click (Events page, polling), ms (>50 only)", before);
    std::printf("  %-56s %8.1f\n", "opening the History page, ms (>50 only)", opening);
    std::printf("  %-56s %8.1f   (%zu watchdogs selected)\n", "a bar clicked, hovering, ms (>50 only)", using_,
                selected);
    std::printf("  %-56s %8.1f\n", "range 30 d and back to 90 d, ms (>50 only)", ranges);
    std::printf("%-58s %8.1f   (its CPU: longest %.1f)\n", "longest paint of the view (inside), ms", paintMs,
                paintCpuMs);
    std::printf("%-58s %8.1f   (wall: median %.1f, shortest %.1f)\n",
                "full redraw with them selected, GUI-thread CPU, median of 20, ms", Median(paintsCpu), Median(paints),
                *std::min_element(paints.begin(), paints.end()));
    std::printf("%-58s %8.1f   (wall: median %.1f, shortest %.1f)\n",
                "a bar's click (select + repaint), CPU, median of 5, ms", Median(selectsCpu), Median(selects),
                *std::min_element(selects.begin(), selects.end()));
    std::printf("%-58s %8.1f\n", "longest timer round of the Overview (inside), ms", tickMs);
    std::printf("phases: shown %.0f ms after the click; measured until %.1f s after it\n", (shownNs - clickNs) / 1e6,
                (endNs - clickNs) / 1e9);
    const std::string cleanup = std::string("rm -rf '") + dir + "'";
    if (std::system(cleanup.c_str()) != 0)
        std::fprintf(stderr, "history_bench: could not remove %s\n", dir);
    return outOpenMs >= 0 ? 0 : 1;
}
