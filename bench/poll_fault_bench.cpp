// Polls on time whatever silent devices do: N watchdogs, a tenth of them
// silent (they accept and never answer, each poll holding its connection
// for the whole time limit), polled and judged as `watch` and the Overview
// do, for a span. Measured: the share of polls that start more than 0.5 s
// after their time, contact events on healthy watchdogs (false by
// construction: they always answer), when the silent ones were said lost,
// the process's CPU and peak memory.
//
// Written against the poller's and the judgement's oldest interfaces
// (TPoller, TWatchState), so that the same file builds against an older core
// and runs beside this one in the same span (docs/BENCHMARKS.md).
//
// Usage: poll_fault_bench [N [SECONDS [PERIOD_S [TIMEOUT_S [ADDRESS]]]]]
//        (1000, 120, 10, 5, 127.0.0.1; another loopback address for a run
//        beside another, so that the two sets of simulated devices each find
//        their block of ports)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "Poller.h"
#include "WatchState.h"
#include "WdsimProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

long PeakKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// The rule by failed polls where the core has it; an older core judges by
// the age of the last reply alone.
template <typename T>
auto JudgeByPolls(T& state, int) -> decltype(state.SetLostAfter(2u), void())
{
    state.SetLostAfter(2u);
}
template <typename T>
void JudgeByPolls(T&, long)
{
}

// Lateness from the results alone (an older poller does not report it):
// a poll that started more than this after the previous start plus the
// period. A poll after a failed connect waits out its backoff and is not
// counted; silent devices connect, so none of these does.
constexpr int64_t kLateMs = 500;

struct TStats {
    uint64_t polls = 0, timed = 0, late = 0;
    int64_t latest = 0;
    uint64_t healthyEvents = 0, silentLost = 0;
    int64_t lastSilentLostMs = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    const int n = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 120;
    const int64_t periodMs = (argc > 3 ? std::atoi(argv[3]) : 10) * 1000;
    const int64_t timeoutMs = (argc > 4 ? std::atoi(argv[4]) : 5) * 1000;
    const std::string address = argc > 5 ? argv[5] : "127.0.0.1";
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    const int silentCount = n / 10;
    WdsimProcess silent({"--bind", address, "--devices", std::to_string(silentCount), "--fault", "silent"});
    WdsimProcess healthy({"--bind", address, "--devices", std::to_string(n - silentCount)});
    if (!silent.Ok() || !healthy.Ok()) {
        std::fprintf(stderr, "poll_fault_bench: wdsim did not start\n");
        return 1;
    }
    // Silent ones first in the list, where they hold up the rest.
    std::vector<TPollTarget> targets;
    for (int i = 0; i < n; ++i) {
        const bool isSilent = i < silentCount;
        const int port = isSilent ? silent.Port() + i : healthy.Port() + (i - silentCount);
        targets.push_back({static_cast<uint64_t>(i + 1), address, static_cast<uint16_t>(port)});
    }
    const int64_t start = NowMs();
    std::vector<TWatchState> states;
    for (int i = 0; i < n; ++i) {
        states.emplace_back(start);
        JudgeByPolls(states.back(), 0);
    }
    TPoller poller;
    poller.SetPeriod(std::chrono::milliseconds(periodMs));
    poller.SetTimeout(std::chrono::milliseconds(timeoutMs));
    poller.SetTargets(targets);
    const double cpu0 = ProcessCpuSeconds();

    TStats s;
    std::vector<int64_t> lastStart(static_cast<size_t>(n), -1);
    const int64_t end = start + seconds * 1000LL;
    while (NowMs() < end) {
        for (const TPollResult& r : poller.TakeResults()) {
            const size_t i = static_cast<size_t>(r.key - 1);
            const int64_t began = r.outcome.atMs - static_cast<int64_t>(r.outcome.seconds * 1000.0);
            ++s.polls;
            if (lastStart[i] >= 0 && (r.outcome.Ok() || r.outcome.connected)) {
                const int64_t late = began - (lastStart[i] + periodMs);
                ++s.timed;
                s.late += late > kLateMs ? 1 : 0;
                s.latest = std::max(s.latest, late);
            }
            lastStart[i] = began;
            states[i].Feed(r.outcome);
        }
        const int64_t now = NowMs();
        for (size_t i = 0; i < states.size(); ++i) {
            std::vector<TWatchEvent> events;
            states[i].Evaluate(now, periodMs, events);
            for (const TWatchEvent& e : events) {
                if (static_cast<int>(i) >= silentCount) {
                    ++s.healthyEvents;
                } else if (e.kind == TWatchEventKind::ContactLost) {
                    ++s.silentLost;
                    s.lastSilentLostMs = now - start;
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));  // the Overview's round
    }
    const double cpu = ProcessCpuSeconds() - cpu0;
    poller.Stop();
    // Healthy ones not judged OK at the end: lost, or never polled at all.
    size_t notOk = 0, neverAnswered = 0;
    for (size_t i = static_cast<size_t>(silentCount); i < states.size(); ++i) {
        notOk += states[i].Judge(NowMs(), periodMs) != TWatchHealth::OK ? 1 : 0;
        neverAnswered += states[i].HasStatus() ? 0 : 1;
    }
    std::printf("watchdogs %d (silent %d), period %lld s, limit %lld s, %d s\n", n, silentCount,
                static_cast<long long>(periodMs / 1000), static_cast<long long>(timeoutMs / 1000), seconds);
    std::printf("polls %llu, timed %llu, late > 0.5 s %llu (%.1f %%), latest %.1f s\n",
                static_cast<unsigned long long>(s.polls), static_cast<unsigned long long>(s.timed),
                static_cast<unsigned long long>(s.late), s.timed > 0 ? 100.0 * s.late / s.timed : 0.0,
                s.latest / 1000.0);
    std::printf("contact events on healthy watchdogs %llu; silent said lost %llu of %d, the last at %.1f s\n",
                static_cast<unsigned long long>(s.healthyEvents), static_cast<unsigned long long>(s.silentLost),
                silentCount, s.lastSilentLostMs / 1000.0);
    std::printf("healthy watchdogs not OK at the end %zu, never answered %zu\n", notOk, neverAnswered);
    std::printf("cpu %.1f s (%.1f %% of one core), peak resident %ld KiB\n", cpu, 100.0 * cpu / seconds, PeakKiB());
    return 0;
}
