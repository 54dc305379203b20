// Measures the link thread against the simulator on loopback: the reset-log
// fetch per entry beside a plain blocking client, and the thread's CPU use while
// connected and idle. Prints PASS/MISS per target; exits 1 only when a step fails.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <wx/init.h>
#include <wx/log.h>

#include "Config.h"
#include "Sentrova.h"
#include "WatchdogClass.h"
#include "WdsimProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kLogEntries = 300;
constexpr int kRuns = 5;
constexpr auto kIdleSpan = std::chrono::seconds(10);
constexpr auto kStepLimit = std::chrono::seconds(30);
constexpr double kPerEntryTargetMs = 0.5;
constexpr double kRatioTarget = 3.0;
constexpr double kIdleCpuTargetPercent = 2.0;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

bool Fail(const char* what)
{
    std::fprintf(stderr, "bench: %s\n", what);
    return false;
}

class SilentView : public TLinkView {
public:
    void SetConnectionStatus(const wxString&) override {}
    void SetGetInfoStatus(const wxString&) override {}
    void SetSetSettingsStatus(const wxString&) override {}
    void SetLogEntriesText(const wxString&) override {}
    unsigned long GetStartEntry() const override { return 1; }
};

template <class Condition>
bool WaitFor(Condition done, Clock::duration limit = kStepLimit)
{
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end)
            return false;
        // Short enough not to blur a fetch of tens of milliseconds, long enough
        // not to take a core from the link thread and the simulator.
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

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

// utime + stime of one thread of this process, in clock ticks; -1 when unreadable.
long long ThreadTicks(int tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long long utime = -1;
    long long stime = -1;
    // Fields after the name start at the third (state); utime and stime are 14 and 15.
    for (int n = 3; n <= 15 && fields >> field; ++n) {
        if (n == 14)
            utime = std::atoll(field.c_str());
        if (n == 15)
            stime = std::atoll(field.c_str());
    }
    return utime < 0 || stime < 0 ? -1 : utime + stime;
}

// Voluntary context switches of one thread: how often it went to sleep.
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

double ProcessCpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

bool SendAll(int fd, const uint8_t* data, size_t length)
{
    while (length > 0) {
        const ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool RecvAll(int fd, uint8_t* data, size_t length)
{
    while (length > 0) {
        const ssize_t n = recv(fd, data, length, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// The same log fetch by a blocking client, one request and one reply at a time.
// Total time for all entries, or a negative value when something went wrong.
double PlainFetchMs(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A stuck peer must not hang the benchmark.
    timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    double result = -1;
    const auto start = Clock::now();
    uint32_t i = 0;
    for (; i < kLogEntries; ++i) {
        TWDGProtocol request = TWDGProtocol::GetLogEntryRequest(i);
        request.StoreCrc();
        TWDGProtocol reply;
        if (!SendAll(fd, request.bytes, WDG_FRAME_SIZE) || !RecvAll(fd, reply.bytes, WDG_FRAME_SIZE))
            break;
        if (!reply.CrcValid() || reply.Command() != cmdGetLogEntry || reply.GetU32(WDGOfs::LogIndex) != i)
            break;
    }
    if (i == kLogEntries)
        result = Ms(Clock::now() - start);
    close(fd);
    return result;
}

struct Summary {
    double median = 0;
    double min = 0;
};

Summary Summarise(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    Summary s;
    s.min = values.front();
    s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return s;
}

const char* Verdict(bool met)
{
    return met ? "PASS" : "MISS";
}

// Owns the globals the link thread reads for the length of one run.
struct Globals {
    explicit Globals(const std::string& dir)
    {
        Watchdogs = new TWatchdog();
        Config = new TConfig("Settings.ini", dir + "/bench");
    }
    ~Globals()
    {
        delete Watchdogs;
        Watchdogs = nullptr;
        delete Config;
        Config = nullptr;
    }
    Globals(const Globals&) = delete;
    Globals& operator=(const Globals&) = delete;
};

// Stops and joins the link thread whichever way the run ends.
struct LinkRunner {
    std::unique_ptr<TSentrova> link;
    bool started = false;
    ~LinkRunner()
    {
        if (link && started) {
            link->stopRequested = true;
            link->Wait();
        }
    }
};

bool Run(const std::string& dir)
{
    WdsimProcess sim({"--log-entries", std::to_string(kLogEntries)});
    if (sim.Port() == 0)
        return Fail("the simulator did not start");

    Globals globals(dir);
    const int index = Watchdogs->Add("bench");
    if (index < 0)
        return Fail("could not add a watchdog entry");
    Watchdogs->SetAddress(static_cast<uint32_t>(index), "127.0.0.1");
    Watchdogs->SetPort(static_cast<uint32_t>(index), sim.Port());

    SilentView view;
    TSentrovaParams params;
    params.wdIndex = static_cast<unsigned long>(index);
    params.address = "127.0.0.1";
    params.port = sim.Port();
    params.view = &view;

    LinkRunner runner;
    runner.link = std::make_unique<TSentrova>(&params);
    TSentrova& link = *runner.link;
    // wxThread makes the OS thread in Create, held until Run.
    const std::set<int> before = ThreadIds();
    if (link.Create() != wxTHREAD_NO_ERROR)
        return Fail("could not create the link thread");
    if (link.Run() != wxTHREAD_NO_ERROR)
        return Fail("could not start the link thread");
    runner.started = true;
    std::vector<int> linkTids;
    for (int tid : ThreadIds())
        if (!before.count(tid))
            linkTids.push_back(tid);
    if (linkTids.empty())
        return Fail("cannot find the link thread in /proc/self/task");

    if (!WaitFor([&] { return link.connected.load(); }))
        return Fail("the link thread did not connect");

    Watchdogs->DataUpdated = false;
    const TWDGProtocol info = TWDGProtocol::GetInfoRequest();
    if (link.write(&info) != static_cast<int>(WDG_FRAME_SIZE))
        return Fail("the status request was refused");
    if (!WaitFor([] { return Watchdogs->DataUpdated.load(); }))
        return Fail("no status reply");
    {
        std::lock_guard<std::recursive_mutex> g(Watchdogs->DataLock());
        if (Watchdogs->GetWDGData(static_cast<uint32_t>(index))->GetValue(dvLogEntries) != kLogEntries)
            return Fail("the status reply does not report the expected log length");
    }

    std::vector<double> linkPerEntry;
    std::vector<double> plainPerEntry;
    for (int run = 0; run < kRuns; ++run) {
        if (!WaitFor([&] { return !link.TxPending(); }))
            return Fail("the transmit slot stayed busy");
        Watchdogs->GettingLog = true;
        const TWDGProtocol first = TWDGProtocol::GetLogEntryRequest(0);
        const auto start = Clock::now();
        if (link.write(&first) != static_cast<int>(WDG_FRAME_SIZE))
            return Fail("the first log request was refused");
        if (!WaitFor([] { return !Watchdogs->GettingLog.load(); }))
            return Fail("the log fetch did not finish");
        linkPerEntry.push_back(Ms(Clock::now() - start) / kLogEntries);
        {
            std::lock_guard<std::recursive_mutex> g(Watchdogs->DataLock());
            if (Watchdogs->GetWDGData(static_cast<uint32_t>(index))->GetLogItemsCount() != kLogEntries)
                return Fail("the link thread did not file every log entry");
        }

        const double plain = PlainFetchMs(sim.Port());
        if (plain < 0)
            return Fail("the plain client's fetch failed");
        plainPerEntry.push_back(plain / kLogEntries);
    }

    const Summary linkSum = Summarise(linkPerEntry);
    const Summary plainSum = Summarise(plainPerEntry);
    const double ratio = linkSum.median / plainSum.median;
    std::printf("Reset-log fetch, %u entries, %d runs (ms per entry)\n", kLogEntries, kRuns);
    std::printf("  link thread    median %7.4f   min %7.4f\n", linkSum.median, linkSum.min);
    std::printf("  plain client   median %7.4f   min %7.4f\n", plainSum.median, plainSum.min);
    // Other load on the machine stretches the plain client's median first; the
    // ratio of the minima shows the link's own overhead.
    std::printf("  link/plain     %.2fx (medians), %.2fx (minima)\n", ratio, linkSum.min / plainSum.min);
    std::printf("  target: under %.1f ms per entry   %s\n", kPerEntryTargetMs,
                Verdict(linkSum.median < kPerEntryTargetMs));
    std::printf("  target: within %.0fx the plain client   %s\n", kRatioTarget, Verdict(ratio <= kRatioTarget));
    std::fflush(stdout);

    if (!link.connected)
        return Fail("the link thread lost its connection");
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    long long ticksBefore = 0;
    long long wakeupsBefore = 0;
    for (int tid : linkTids) {
        const long long t = ThreadTicks(tid);
        const long long w = ThreadWakeups(tid);
        if (t < 0 || w < 0)
            return Fail("cannot read the link thread's CPU time");
        ticksBefore += t;
        wakeupsBefore += w;
    }
    const double processBefore = ProcessCpuSeconds();
    const auto idleStart = Clock::now();
    std::this_thread::sleep_for(kIdleSpan);
    const double wall = std::chrono::duration<double>(Clock::now() - idleStart).count();
    const double processCpu = ProcessCpuSeconds() - processBefore;
    long long ticksAfter = 0;
    long long wakeupsAfter = 0;
    for (int tid : linkTids) {
        ticksAfter += std::max(ThreadTicks(tid), 0LL);
        wakeupsAfter += std::max(ThreadWakeups(tid), 0LL);
    }
    if (!link.connected)
        return Fail("the link thread lost its connection while idle");

    const double threadCpu = static_cast<double>(ticksAfter - ticksBefore) / static_cast<double>(ticksPerSecond);
    const double percent = 100.0 * threadCpu / wall;
    std::printf("Idle link thread, connected, %.1f s\n", wall);
    std::printf("  link thread CPU  %.2f %% of one core (%zu thread%s, /proc tick %ld ms)\n", percent,
                linkTids.size(), linkTids.size() == 1 ? "" : "s", 1000 / ticksPerSecond);
    std::printf("  whole process    %.2f %% of one core (cross-check)\n", 100.0 * processCpu / wall);
    std::printf("  link thread waits  %.0f per second\n", static_cast<double>(wakeupsAfter - wakeupsBefore) / wall);
    std::printf("  target: under %.0f %% of one core   %s\n", kIdleCpuTargetPercent,
                Verdict(percent < kIdleCpuTargetPercent));
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    wxInitializer init(argc, argv);
    if (!init.IsOk()) {
        std::fputs("bench: cannot initialise wxWidgets\n", stderr);
        return 1;
    }
    delete wxLog::SetActiveTarget(new wxLogStderr);

    char templ[] = "/tmp/sentrova-bench-XXXXXX";
    if (mkdtemp(templ) == nullptr) {
        std::perror("bench: mkdtemp");
        return 1;
    }
    const bool ok = Run(templ);
    std::error_code ignored;
    std::filesystem::remove_all(templ, ignored);
    return ok ? 0 : 1;
}
