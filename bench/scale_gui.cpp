// The windows over N watchdogs of `wdsim --devices N`: the main window's start
// until it shows its first watchdog, the watchdog choice, the Watchdogs
// dialog (opening, scrolling) and the Overview polling every 10 s with a
// click on a column heading now and then. Needs a display (xvfb-run).
//
// The GUI thread's stretches away from its event loop are measured from
// outside by bench/scale.sh (strace of this process's main thread, which
// makes its poll calls): this program only prints, for each phase, its
// start and end on the wall clock strace stamps with ("phase NAME T0 T1"),
// and the figures it can take itself ("figure NAME VALUE"): wall times of
// single actions, the process's CPU and resident set over the polling span.
//
// Usage: scale_gui SECONDS N   (the Overview polls for SECONDS)
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/timer.h>

#include "Overview.h"
#include "SentrovaMain.h"
#include "WDSettingsDialog.h"
#include "WatchdogClass.h"
#include "BenchSupport.h"
#include "WdsimProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPeriodSeconds = 10;

double WallNow()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void Figure(const char* name, double value)
{
    std::printf("figure %s %.1f\n", name, value);
    std::fflush(stdout);
}

// Marks a phase for the outside measurement.
class Phase {
public:
    explicit Phase(const char* name) : name(name), start(WallNow()) {}
    ~Phase()
    {
        std::printf("phase %s %.6f %.6f\n", name, start, WallNow());
        std::fflush(stdout);
    }

private:
    const char* name;
    double start;
};

// Runs the event loop until `done` holds (checked every 5 ms) or `limit`
// passes; true when it held.
bool LoopUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    wxGUIEventLoop loop;
    wxEventLoopActivator active(&loop);
    wxTimer check;
    const Clock::time_point end = Clock::now() + limit;
    bool held = false;
    check.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        held = done();
        if (held || Clock::now() >= end)
            loop.Exit();
    });
    check.Start(5);
    loop.Run();
    check.Stop();
    return held;
}

// The event loop for `span`, woken by nothing of the benchmark's own until
// then (a probe timer would add its wake-ups to the figures).
void LoopFor(std::chrono::milliseconds span)
{
    wxGUIEventLoop loop;
    wxEventLoopActivator active(&loop);
    wxTimer end;
    end.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { loop.Exit(); });
    end.StartOnce(static_cast<int>(span.count()));
    loop.Run();
}

class Frame : public SentrovaFrame {
public:
    using SentrovaFrame::SentrovaFrame;
    using TMainFrame::WatchDogCB;
    using TMainFrame::WDAddressText;
};

class Dialog : public WDSSetDlg {
public:
    using WDSSetDlg::WDSSetDlg;
    using WDSSetDlg::WDsListBox;
};

class Overview : public TOverviewDlg {
public:
    using TOverviewDlg::TOverviewDlg;
    using TOverviewDlg::SummaryText;
    using TOverviewDlg::WatchdogsList;
    using TOverviewDlg::WatchdogsListOnColClick;
};

bool Measure(int count, int seconds)
{
    WdsimProcess sim({"--devices", std::to_string(count)});
    if (!sim.Ok()) {
        std::fprintf(stderr, "scale_gui: wdsim --devices %d did not start\n", count);
        return false;
    }
    const std::string folder = MakeSimulatedList("scale-gui", sim, count, kPeriodSeconds);
    if (folder.empty())
        return false;
    const char* dir = folder.c_str();
    TOverviewDlg::Notify = [](const wxString&, const wxString&) {};

    // The main window: from its construction until the first watchdog is
    // shown (the first timer tick fills the choice and draws entry 0).
    Frame* frame = nullptr;
    {
        Phase phase("start");
        const Clock::time_point t0 = Clock::now();
        frame = new Frame(nullptr, std::string(dir) + "/sentrova");
        MainFrame = frame;
        frame->Show();
        const bool shown = LoopUntil(
            [&] {
                return frame->WatchDogCB->NameCount() == static_cast<size_t>(count) &&
                       frame->WatchDogCB->ChosenIndex() == 0 &&
                       frame->WDAddressText->GetLabel().Contains(wxString::Format("%u", sim.Port()));
            },
            std::chrono::seconds(30));
        frame->Update();
        if (!shown) {
            std::fprintf(stderr, "scale_gui: the main window did not show its first watchdog\n");
            return false;
        }
        Figure("start_to_first_watchdog_ms", Ms(Clock::now() - t0));
    }
    LoopFor(std::chrono::milliseconds(500));

    // The watchdog choice: opened, its last entry chosen, closed.
    {
        Phase phase("choice");
        const Clock::time_point t0 = Clock::now();
        frame->WatchDogCB->Popup();
        LoopFor(std::chrono::milliseconds(300));
        Figure("choice_open_ms_incl_300ms_loop", Ms(Clock::now() - t0));
        frame->WatchDogCB->Dismiss();
        LoopFor(std::chrono::milliseconds(300));
        const Clock::time_point t1 = Clock::now();
        frame->WatchDogCB->Choose(count - 1);
        wxCommandEvent chosen(wxEVT_COMBOBOX, frame->WatchDogCB->GetId());
        chosen.SetEventObject(frame->WatchDogCB);
        chosen.SetInt(count - 1);
        frame->WatchDogCB->ProcessWindowEvent(chosen);
        frame->Update();
        Figure("choose_last_ms", Ms(Clock::now() - t1));
        LoopFor(std::chrono::milliseconds(300));
    }

    // The Watchdogs dialog: opened and painted, then scrolled through.
    {
        Phase phase("dialog");
        const Clock::time_point t0 = Clock::now();
        auto* dialog = new Dialog(frame);
        dialog->Show();
        dialog->Update();
        Figure("dialog_open_ms", Ms(Clock::now() - t0));
        LoopFor(std::chrono::milliseconds(300));
        double worst = 0;
        for (int step = 1; step <= 20; ++step) {
            const Clock::time_point s0 = Clock::now();
            dialog->WDsListBox->EnsureVisible(static_cast<long>(count - 1) * step / 20);
            dialog->WDsListBox->Update();
            worst = std::max(worst, Ms(Clock::now() - s0));
            LoopFor(std::chrono::milliseconds(50));
        }
        Figure("dialog_scroll_step_worst_ms", worst);
        dialog->Destroy();
        LoopFor(std::chrono::milliseconds(300));
    }

    // The Overview polling, then a column heading clicked now and then.
    Overview* window = nullptr;
    {
        Phase phase("overview_open");
        const Clock::time_point t0 = Clock::now();
        window = new Overview(frame, *frame);
        window->Show();
        window->Update();
        Figure("overview_open_ms", Ms(Clock::now() - t0));
    }
    LoopFor(std::chrono::seconds(3));  // the first round
    const long rssBefore = RssKiB();
    {
        // Polling alone: nothing of the benchmark's runs meanwhile.
        Phase phase("overview_poll");
        const double cpu0 = ProcessCpuSeconds();
        const Clock::time_point start = Clock::now();
        LoopFor(std::chrono::seconds(seconds));
        const double span = std::chrono::duration<double>(Clock::now() - start).count();
        Figure("overview_cpu_percent", (ProcessCpuSeconds() - cpu0) / span * 100.0);
        Figure("overview_longest_round_ms", static_cast<double>(window->LongestTick().count()) / 1000.0);
    }
    {
        // A click on a column heading every 2 s: the sort and the repaint of
        // the rows on screen, timed here and measured from outside as well.
        Phase phase("overview_sort");
        const int columns[] = {ocName, ocState, ocLastReply, ocAddress, ocResets, ocName};
        double worstSort = 0;
        for (int column : columns) {
            LoopFor(std::chrono::seconds(2));
            wxListEvent click(wxEVT_LIST_COL_CLICK, window->WatchdogsList->GetId());
            click.SetColumn(column);
            const Clock::time_point c0 = Clock::now();
            window->WatchdogsListOnColClick(click);
            window->WatchdogsList->Update();
            worstSort = std::max(worstSort, Ms(Clock::now() - c0));
        }
        Figure("overview_sort_click_worst_ms", worstSort);
    }
    Figure("rss_mib", static_cast<double>(RssKiB()) / 1024.0);
    Figure("overview_rss_growth_mib", static_cast<double>(RssKiB() - rssBefore) / 1024.0);
    const wxString summary = window->SummaryText->GetLabel();
    std::printf("summary %s\n", static_cast<const char*>(summary.utf8_str()));

    TOverviewDlg::CloseOverview();
    frame->Destroy();
    LoopFor(std::chrono::milliseconds(300));
    sim.Stop();
    std::string cleanup = std::string("rm -rf '") + dir + "'";
    if (std::system(cleanup.c_str()) != 0)
        std::fprintf(stderr, "scale_gui: could not remove %s\n", dir);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: scale_gui SECONDS N\n");
        return 2;
    }
    const int seconds = std::max(10, std::atoi(argv[1]));
    const int count = std::atoi(argv[2]);
    if (count <= 0)
        return 2;
    wxApp::SetInstance(new wxApp);
    int wxArgc = 1;
    char* wxArgv[] = {argv[0], nullptr};
    if (!wxEntryStart(wxArgc, wxArgv)) {
        std::fprintf(stderr, "scale_gui: no display (run under xvfb-run)\n");
        return 1;
    }
    wxTheApp->CallOnInit();
    delete wxLog::SetActiveTarget(new wxLogStderr);
    const bool ok = Measure(count, seconds);
    wxTheApp->OnExit();
    wxEntryCleanup();
    return ok ? 0 : 1;
}
