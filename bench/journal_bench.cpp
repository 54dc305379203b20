// Journal lines per hour: the Overview's poller, judgement and journal,
// without a window, against `wdsim --devices N --vary` for a short span,
// extrapolated to an hour. Written against the core's oldest interfaces
// (TPoller, TWatchState, TJournal) so that the same file builds against an
// older core for a before/after comparison.
//
// Usage: journal_bench [SECONDS [N]]   (default 150 s, N = 1000)
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Journal.h"
#include "Poller.h"
#include "WatchState.h"
#include "WdsimProcess.h"

namespace {

// Only differences between these values mean anything, as the steady clock's zero is arbitrary.
// The watch states take both their start and their later evaluation times from here, so the two
// can be compared.
int64_t Ms(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// User plus system time of all threads in this process, the poller's included. RUSAGE_SELF leaves
// child processes out.
double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 150;
    const int n = argc > 2 ? std::atoi(argv[2]) : 1000;
    WdsimProcess sim({"--devices", std::to_string(n), "--vary"});
    if (!sim.Ok()) {
        std::fprintf(stderr, "journal_bench: wdsim did not start\n");
        return 1;
    }
    // mkdtemp writes the folder's final name over the X's, so this must be a writable array.
    char dir[] = "/tmp/journal-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return 1;
    TJournal journal(dir);
    std::vector<TPollTarget> targets;
    std::vector<TWatchState> states;
    const int64_t start = Ms(std::chrono::steady_clock::now());
    // Index i ties a target to its state, and the poll key is i + 1: with N = 1000 the keys run
    // from 1 to 1000 on consecutive ports.
    for (int i = 0; i < n; ++i) {
        targets.push_back({static_cast<uint64_t>(i + 1), "127.0.0.1", static_cast<uint16_t>(sim.Port() + i)});
        states.emplace_back(start);
    }
    const int64_t period = 10000;  // the Overview's default
    TPoller poller;
    poller.SetPeriod(std::chrono::milliseconds(period));
    poller.SetTimeout(std::chrono::milliseconds(2000));
    poller.SetTargets(targets);

    std::map<std::string, uint64_t> kinds;
    uint64_t lines = 0;
    // The fixed time stamp does no harm to the rate, which comes from the count and the span.
    // `lines` counts only successful appends but `kinds` counts every event, so the breakdown can
    // add up to more than the total.
    auto record = [&](size_t i, const std::vector<TWatchEvent>& events) {
        for (const TWatchEvent& ev : events) {
            TJournalEntry e;
            e.unixMs = 1;
            e.watchdog = "wd" + std::to_string(i);
            e.address = "127.0.0.1:" + std::to_string(targets[i].port);
            e.kind = WatchEventKey(ev.kind);
            e.text = ev.text;
            if (journal.Append(e))
                ++lines;
            ++kinds[e.kind];
        }
    };
    const double cpuBefore = CpuSeconds();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        for (const TPollResult& r : poller.TakeResults())
            if (r.key >= 1 && r.key <= states.size())
                record(r.key - 1, states[r.key - 1].Feed(r.outcome));
        const int64_t now = Ms(std::chrono::steady_clock::now());
        // Every state is evaluated on each pass, whether or not a result came in for it.
        for (size_t i = 0; i < states.size(); ++i) {
            std::vector<TWatchEvent> events;
            states[i].Evaluate(now, period, events);
            record(i, events);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    // Taken before Stop, so that shutting down the poller is not counted.
    const double cpu = CpuSeconds() - cpuBefore;
    poller.Stop();
    // For 150 s the factor is 24, so 500 lines give 12000 per hour; 3 s of CPU would be 2.0 %.
    std::printf("%d watchdogs, %d s: %llu journal lines, %.0f per hour (x %.1f); polls %llu; CPU %.1f %% of one core\n",
                n, seconds, static_cast<unsigned long long>(lines), lines * 3600.0 / seconds, 3600.0 / seconds,
                static_cast<unsigned long long>(poller.PollsStarted()), 100.0 * cpu / seconds);
    for (const auto& k : kinds)
        std::printf("  %-18s %llu\n", k.first.c_str(), static_cast<unsigned long long>(k.second));
    // rmdir removes only an empty folder, so the journal goes first.
    std::remove(journal.Path().c_str());
    rmdir(dir);
    return 0;
}
