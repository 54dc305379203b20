// Scrape throughput of sentrova-exporter against wdsim on loopback: N
// watchdogs (one simulator each) scraped at once, as fast as the exporter
// answers, for 1, 16 and 64 targets. Beside each run, the same N clients
// asking the simulators directly (no HTTP, no exporter) as the references.
// Reports probes/s, the exporter's CPU time per probe and its memory.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "WdSession.h"
#include "WdsimProcess.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kSpan = std::chrono::seconds(5);

struct Exporter {
    int pid = -1;
    uint16_t port = 0;
};

// Starts the exporter on a free port with the given settings file; reads the
// port from its first stderr line (5 s limit).
Exporter StartExporter(const std::string& settings)
{
    Exporter e;
    int fds[2];
    if (pipe(fds) != 0)
        return e;
    e.pid = fork();
    if (e.pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        execl(EXPORTER_PATH, EXPORTER_PATH, "--config", settings.c_str(), "--listen", "127.0.0.1:0",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string line;
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < end && line.find('\n') == std::string::npos) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buf[256];
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0)
                break;
            line.append(buf, static_cast<size_t>(n));
        }
    }
    // Later lines (failure logs) go nowhere; the pipe stays open so writes succeed.
    const size_t at = line.find("listening on 127.0.0.1:");
    if (at != std::string::npos)
        e.port = static_cast<uint16_t>(std::atoi(line.c_str() + at + 23));
    return e;
}

void StopExporter(Exporter& e)
{
    if (e.pid <= 0)
        return;
    kill(e.pid, SIGTERM);
    int status = 0;
    waitpid(e.pid, &status, 0);
    e.pid = -1;
}

// utime + stime of a process, in seconds.
double CpuSeconds(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string f[13];
    for (auto& s : f)
        fields >> s;
    return (std::atof(f[11].c_str()) + std::atof(f[12].c_str())) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A line of /proc/<pid>/status ("VmRSS", "VmHWM"), in MiB.
double StatusMiB(int pid, const char* key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, std::strlen(key), key) == 0)
            return std::atof(line.c_str() + std::strlen(key) + 1) / 1024.0;
    return 0;
}

// Runs `worker(i)` on n threads for kSpan; each returns its count of good probes.
template <typename Worker>
unsigned long RunThreads(unsigned n, Worker worker, double& seconds)
{
    std::atomic<bool> stop{false};
    std::vector<unsigned long> counts(n, 0);
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (unsigned i = 0; i < n; ++i)
        threads.emplace_back([&, i] { counts[i] = worker(i, stop); });
    std::this_thread::sleep_for(kSpan);
    stop = true;
    for (auto& t : threads)
        t.join();
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    unsigned long total = 0;
    for (unsigned long c : counts)
        total += c;
    return total;
}

}  // namespace

int main()
{
    std::printf("%8s %10s %10s %10s %15s %10s %11s %7s\n", "targets", "probes/s", "direct/s", "new-conn/s",
                "CPU/probe (us)", "RSS (MiB)", "peak (MiB)", "failed");
    const char* dir = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp";
    const std::string settings = std::string(dir) + "/sentrova-exporter-bench.ini";
    for (unsigned targets : {1u, 16u, 64u}) {
        std::vector<std::unique_ptr<WdsimProcess>> sims;
        std::ofstream ini(settings, std::ios::trunc);
        ini << "[Watchdogs]\nCount=" << targets << "\n";
        for (unsigned i = 0; i < targets; ++i) {
            sims.push_back(std::make_unique<WdsimProcess>());
            if (!sims.back()->Ok()) {
                std::fprintf(stderr, "exporter_bench: wdsim did not start\n");
                return 1;
            }
            ini << "[Watchdog" << i << "]\nName=wd" << i << "\nAddress=127.0.0.1\nPort=" << sims.back()->Port()
                << "\n";
        }
        ini.close();

        // References: the same number of clients asking the simulators
        // directly, on one kept connection each, and on a new connection per
        // request as the exporter does.
        double directSeconds = 0;
        const unsigned long direct = RunThreads(
            targets,
            [&](unsigned i, std::atomic<bool>& stop) {
                unsigned long ok = 0;
                TWdSession client("127.0.0.1", sims[i]->Port(), std::chrono::seconds(5));
                TWDGStatus s;
                while (!stop)
                    if (client.GetStatus(s))
                        ++ok;
                return ok;
            },
            directSeconds);
        double freshSeconds = 0;
        const unsigned long fresh = RunThreads(
            targets,
            [&](unsigned i, std::atomic<bool>& stop) {
                unsigned long ok = 0;
                TWDGStatus s;
                while (!stop) {
                    TWdSession client("127.0.0.1", sims[i]->Port(), std::chrono::seconds(5));
                    if (client.GetStatus(s))
                        ++ok;
                }
                return ok;
            },
            freshSeconds);

        Exporter e = StartExporter(settings);
        if (e.port == 0) {
            std::fprintf(stderr, "exporter_bench: the exporter did not start\n");
            return 1;
        }
        std::atomic<unsigned long> failed{0};
        const double cpuBefore = CpuSeconds(e.pid);
        double seconds = 0;
        const unsigned long probes = RunThreads(
            targets,
            [&](unsigned i, std::atomic<bool>& stop) {
                unsigned long ok = 0;
                httplib::Client client("127.0.0.1", e.port);
                client.set_keep_alive(true);
                const std::string path = "/probe?target=wd" + std::to_string(i);
                while (!stop) {
                    auto res = client.Get(path.c_str());
                    if (res && res->status == 200 && res->body.find("\nsentrova_up 1\n") != std::string::npos)
                        ++ok;
                    else
                        ++failed;
                }
                return ok;
            },
            seconds);
        const double cpu = CpuSeconds(e.pid) - cpuBefore;
        const double rss = StatusMiB(e.pid, "VmRSS:");
        const double hwm = StatusMiB(e.pid, "VmHWM:");
        StopExporter(e);
        std::printf("%8u %10.0f %10.0f %10.0f %15.1f %10.1f %11.1f %7lu\n", targets, probes / seconds,
                    direct / directSeconds, fresh / freshSeconds, probes > 0 ? cpu / probes * 1e6 : 0.0, rss, hwm,
                    failed.load());
        std::fflush(stdout);
    }
    std::remove(settings.c_str());
    return 0;
}
