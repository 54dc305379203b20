// Measures the link thread against the simulator on loopback: the reset-log
// fetch per entry beside a plain blocking client, at 300 and at 10 000 entries;
// the thread's CPU use and wake-ups while connected and idle; how fast a queued
// frame goes out and a stop is seen; the connection delay's waits; and the
// memory a held log entry takes; and `sentrova-cli log` of 10 000 entries
// beside the plain client and the core's session. Prints PASS/MISS per
// target; exits 1 only when a step fails.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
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

#include "Commands.h"
#include "BenchSupport.h"
#include "Config.h"
#include "Sentrova.h"
#include "WatchdogClass.h"
#include "WdSession.h"
#include "WdsimProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

// These counts are both what the simulators are told to serve and what the totals are divided by.
// A link fetch that files any other number of entries is treated as a failed step, so the two uses
// must stay tied to the same constant.
constexpr uint32_t kLogEntries = 300;
constexpr uint32_t kLargeLog = 10000;
// The run counts are odd, so the median is a run that was really measured. An even count, like the
// 20 samples below, gives the mean of the two middle values.
constexpr int kRuns = 9;
constexpr int kLargeRuns = 3;
// Thread CPU time is read in clock ticks. At 100 ticks a second, one tick is 10 ms, or 0.1 % of a
// core over ten seconds; a shorter span would make that figure coarser.
constexpr auto kIdleSpan = std::chrono::seconds(10);
// Applies to a single wait, not to the whole benchmark. A whole log fetch is one wait, so 10 000
// entries have to arrive at under 6 ms each.
constexpr auto kStepLimit = std::chrono::seconds(60);
constexpr double kPerEntryTargetMs = 0.5;
constexpr double kRatioTarget = 1.5;
// Unlike the other two ratios, this one does not involve the plain client. It sets the link's
// per-entry time at 10 000 entries against its own at 300, so a cost that grows with the length of
// the log shows up.
constexpr double kLargeRatioTarget = 1.2;
constexpr int kCliRuns = 5;
constexpr double kCliRatioTarget = 1.2;
constexpr double kIdleCpuTargetPercent = 0.5;
constexpr double kWakeupsTarget = 50;
constexpr double kStopTargetMs = 100;
constexpr int kSamples = 20;

// A floating-point duration keeps the fraction; whole milliseconds would turn a 0.3 ms round trip
// into 0.
double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Returns false on every call, so that a step can report and give up in one statement: return
// Fail(...).
bool Fail(const char* what)
{
    std::fprintf(stderr, "bench: %s\n", what);
    return false;
}

// Takes the link's status texts and drops them, so no window work enters the figures. The start
// entry of 1 agrees with the index 0 that LinkFetchMs asks for first, as entry numbers run one
// above the index.
class SilentView : public TLinkView {
public:
    void SetConnectionStatus(const wxString&) override {}
    void SetGetInfoStatus(const wxString&) override {}
    void SetSetSettingsStatus(const wxString&) override {}
    void SetLogEntriesText(const wxString&) override {}
    unsigned long GetStartEntry() const override { return 1; }
};

// Polls on the calling thread and tests the condition before the clock, so a condition that
// already holds costs no sleep. The condition reads state that another thread changes, so it must
// use atomics or a lock. A time that ends with this wait can read about half a millisecond long:
// next to nothing over a 300-entry fetch, but a real share of a single round trip.
template <class Condition>
bool WaitFor(Condition done, Clock::duration limit = kStepLimit)
{
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end)
            return false;
        // Short enough not to blur a fetch of tens of milliseconds much, long
        // enough not to take a core from the link thread and the simulator on
        // a machine with two: a waiter that wakes every 100 us slowed the
        // link's fetch by half under load.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
}

// LinkRunner::Start takes this set before and after starting a thread, and the difference is the
// new thread. The set is empty when the folder cannot be opened.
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
    // The thread name stands in parentheses and may itself hold spaces or a closing parenthesis,
    // so the last one in the line is the end of the name. For "42 (a b) S 1 ..." the fields are
    // then read from "S".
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
    // Both values start at -1, so a line that ends before field 15 is reported as unreadable and
    // not as a small sum.
    return utime < 0 || stime < 0 ? -1 : utime + stime;
}

// Voluntary context switches of one thread: how often it went to sleep.
long long ThreadWakeups(int tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    // The key is compared at the start of the line because "nonvoluntary_ctxt_switches:" contains
    // the same text; a search anywhere in the line could pick up the wrong counter.
    const std::string key = "voluntary_ctxt_switches:";
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0)
            return std::atoll(line.c_str() + key.size());
    return -1;
}

// send may take only part of the data, so the loop advances until all of it is accepted.
// MSG_NOSIGNAL turns a connection closed by the peer into an error return; without it SIGPIPE
// would end the benchmark.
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

// TCP keeps no frame boundaries, so one reply may arrive in pieces. A return of 0 means the peer
// closed before the frame was complete, and a receive timeout comes back as a negative value; both
// end in false.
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
double PlainFetchMs(uint16_t port, uint32_t entries = kLogEntries)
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
    // The limit holds for each recv and not for the fetch as a whole, so a long log may take more
    // than five seconds as long as replies keep coming.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    double result = -1;
    // Started after the connect, because the link thread is also connected before its fetch is
    // timed. Both figures then cover requests and replies only.
    const auto start = Clock::now();
    uint32_t i = 0;
    for (; i < entries; ++i) {
        TWDGProtocol request = TWDGProtocol::GetLogEntryRequest(i);
        // This client sends the raw bytes itself, so it has to fill in the checksum. The requests
        // handed to the link's write are passed on without this step.
        request.StoreCrc();
        TWDGProtocol reply;
        if (!SendAll(fd, request.bytes, WDG_FRAME_SIZE) || !RecvAll(fd, reply.bytes, WDG_FRAME_SIZE))
            break;
        // Checking the index as well as the checksum and command makes sure that the reply answers
        // this request and not an earlier one.
        if (!reply.CrcValid() || reply.Command() != cmdGetLogEntry || reply.GetU32(WDGOfs::LogIndex) != i)
            break;
    }
    // A break leaves i below entries and the result at -1, so a partial fetch can never pass for a
    // fast one.
    if (i == entries)
        result = Ms(Clock::now() - start);
    close(fd);
    return result;
}

// The median is what the targets are judged by, as one disturbed run hardly moves it. The minimum
// shows the run with the least interference.
struct Summary {
    double median = 0;
    double min = 0;
};

// Takes the values by copy because it sorts them; the caller's order stays as measured. The list
// must not be empty, since front() has no value to give then. With 9 values the median is index 4;
// with 20 it is the mean of indexes 9 and 10.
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
    // Has to exist before a link starts and outlive its join. Run ensures this by declaring it
    // ahead of every LinkRunner, as locals are destroyed in reverse order.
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
    // A copy would delete the same two globals a second time.
    Globals(const Globals&) = delete;
    Globals& operator=(const Globals&) = delete;
};

// One link thread to one simulator, stopped and joined whichever way the run ends.
struct LinkRunner {
    std::unique_ptr<TSentrova> link;
    std::vector<int> tids;  // the link thread's id in /proc/self/task
    bool started = false;
    ~LinkRunner() { Stop(); }
    // May be called more than once: clearing `started` makes a later call, including the
    // destructor's, do nothing. A thread that never got through Run is not waited for.
    void Stop()
    {
        if (link && started) {
            link->RequestStop();
            link->Wait();
        }
        started = false;
    }
    bool Start(unsigned long index, uint16_t port, TLinkView* view)
    {
        TSentrovaParams params;
        params.wdIndex = index;
        params.address = "127.0.0.1";
        params.port = port;
        params.view = view;
        link = std::make_unique<TSentrova>(&params);
        // wxThread makes the OS thread in Create, held until Run.
        const std::set<int> before = ThreadIds();
        // `started` is set only once both calls succeed, so after a failure the destructor does
        // not wait for a thread that is not running.
        if (link->Create() != wxTHREAD_NO_ERROR || link->Run() != wxTHREAD_NO_ERROR)
            return false;
        started = true;
        // Every thread id that is new since the snapshot is taken for the link's, so nothing else
        // in the process may start a thread in between. The list can stay empty when /proc cannot
        // be read; a caller that needs the ids has to check.
        tids.clear();
        for (int tid : ThreadIds())
            if (!before.count(tid))
                tids.push_back(tid);
        return true;
    }
};

// The returned index is the one that the link's parameters and GetWDGData use for this watchdog.
uint32_t AddEntry(const char* name, uint16_t port)
{
    const int index = Watchdogs->Add(name);
    Watchdogs->SetAddress(static_cast<uint32_t>(index), "127.0.0.1");
    Watchdogs->SetPort(static_cast<uint32_t>(index), port);
    return static_cast<uint32_t>(index);
}

bool GetInfo(TSentrova& link, double* roundTripMs = nullptr)
{
    // Lets an earlier frame leave first, so the time measured is not that of a queue.
    if (!WaitFor([&] { return !link.TxPending(); }))
        return false;
    // Cleared before the request is written. Clearing it afterwards could wipe out the mark of a
    // quick reply, and the wait would then run to its limit.
    Watchdogs->DataUpdated = false;
    const TWDGProtocol info = TWDGProtocol::GetInfoRequest();
    const auto start = Clock::now();
    if (link.write(&info) != static_cast<int>(WDG_FRAME_SIZE))
        return false;
    if (!WaitFor([] { return Watchdogs->DataUpdated.load(); }))
        return false;
    if (roundTripMs != nullptr)
        *roundTripMs = Ms(Clock::now() - start);
    return true;
}

// Fetches the whole log of `index` through the link: total ms, or negative.
double LinkFetchMs(TSentrova& link, uint32_t index, uint32_t entries)
{
    if (!WaitFor([&] { return !link.TxPending(); }))
        return -1;
    // Raised before the first request goes out, because the end of the fetch is recognised by this
    // flag going down. Only entry 0 is requested here; the link thread asks for the following ones
    // itself.
    Watchdogs->GettingLog = true;
    const TWDGProtocol first = TWDGProtocol::GetLogEntryRequest(0);
    const auto start = Clock::now();
    if (link.write(&first) != static_cast<int>(WDG_FRAME_SIZE))
        return -1;
    if (!WaitFor([] { return !Watchdogs->GettingLog.load(); }))
        return -1;
    // Taken before the lock, so that waiting for the data lock is not counted as fetch time.
    const double total = Ms(Clock::now() - start);
    std::lock_guard<std::recursive_mutex> g(Watchdogs->DataLock());
    // The flag alone does not show that the log is complete, so the number of filed entries
    // decides whether the time counts.
    return Watchdogs->GetWDGData(index)->GetLogItemsCount() == entries ? total : -1;
}

// One status request by a plain blocking client: round trip in ms, or negative.
double PlainRoundTripMs(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    double result = -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        TWDGProtocol request = TWDGProtocol::GetInfoRequest();
        request.StoreCrc();
        TWDGProtocol reply;
        // Gives the server time to accept the connection, so that the clock covers one exchange
        // and not the tail of the connection set-up.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto start = Clock::now();
        // A complete frame is enough here; unlike in the log fetch, the reply's contents are not
        // checked.
        if (SendAll(fd, request.bytes, WDG_FRAME_SIZE) && RecvAll(fd, reply.bytes, WDG_FRAME_SIZE))
            result = Ms(Clock::now() - start);
    }
    close(fd);
    return result;
}

// A loopback port whose listen queue is full: a connect to it never completes.
struct Unanswered {
    int listener = -1;
    int filler = -1;
    uint16_t port = 0;
    Unanswered()
    {
        // The port in the address stays 0, so the system picks a free one, and getsockname reads
        // it back for the filler and for the caller.
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&sa), len) != 0 || listen(listener, 0) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
            return;
        // This connection is never accepted and takes up the place in the listen queue. It must
        // stay open as long as the object is used, or a later connect could get through.
        filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (filler < 0 || connect(filler, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
            return;
        // Set last, so a port of 0 tells the caller that some step failed. The destructor closes
        // whichever sockets were opened.
        port = ntohs(sa.sin_port);
    }
    ~Unanswered()
    {
        if (filler >= 0)
            close(filler);
        if (listener >= 0)
            close(listener);
    }
};

// Runs `program` with `args`, stdout and stderr to /dev/null: wall time in
// ms, or negative when it could not run or did not exit with 0.
double ProgramMs(const std::string& program, const std::vector<std::string>& args)
{
    // The pointers refer to the strings of `program` and `args`, which outlive the spawn. The
    // casts are needed only because the interface takes non-const pointers.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    // The argument array must end with a null pointer; that is how its length is found.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    // Takes a path and does not search PATH. Failure comes back as an error number in rc, not
    // through errno.
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    // A program ended by a signal has no exit code, so it is ruled out before the code is read.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return Ms(Clock::now() - start);
}

// The same log fetch through the core's session, on one connection.
double SessionFetchMs(uint16_t port, uint32_t entries)
{
    TWdSession session("127.0.0.1", port, std::chrono::seconds(5));
    const auto start = Clock::now();
    for (uint32_t i = 0; i < entries; ++i) {
        TWDLogItemClient item;
        // Entry numbers start at 1 while requests count from 0: the request for index 0 must bring
        // entry 1. A mismatch makes the whole fetch fail.
        if (!session.GetLogEntry(i, item) || item.entryNumber != i + 1)
            return -1;
    }
    return Ms(Clock::now() - start);
}

// The command line's `log` (RunLog, what `sentrova-cli log` runs) in this
// process, so that it meets the same scheduling as the plain client; its
// fixed part (settings file, connect, status request) is that of RunStatus
// and is taken off.
double CommandFetchMs(const std::string& dir, uint16_t port, double* fixedMs)
{
    TGlobalOptions o;
    o.executablePath = dir + "/sentrova-cli";  // no settings file beside it
    const std::string target = "127.0.0.1:" + std::to_string(port);
    TLogOptions log;
    log.format = "csv";
    log.output = dir + "/log.csv";
    // RunStatus prints the status: keep it off the report.
    std::fflush(stdout);
    // Standard output is redirected at descriptor level, as the command runs in this process and
    // shares its stdout. The copy kept here is the way back.
    const int saved = dup(STDOUT_FILENO);
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(devNull, STDOUT_FILENO);
    const auto start = Clock::now();
    const int status = RunStatus(o, target, false);
    // Must come while the descriptor still points to /dev/null. Text left in the buffer would
    // otherwise be written into the report after the switch back.
    std::fflush(stdout);
    const auto middle = Clock::now();
    const int fetched = RunLog(o, target, log);
    const auto end = Clock::now();
    // Restored before the results are checked, so that a failed command does not leave the rest of
    // the report going to /dev/null.
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(devNull);
    if (status != 0 || fetched != 0)
        return -1;
    *fixedMs = Ms(middle - start);
    // If the status takes 3 ms and the log command 1503 ms, 1500 ms are left for the entries, or
    // 0.15 ms each for 10 000.
    return Ms(end - middle) - *fixedMs;
}

// `sentrova-cli log` of the whole 10 000-entry log beside the plain client
// and the session, interleaved run by run against one simulator; then the
// whole program (`cli`, started as a process) as information.
bool RunCliFetch(const std::string& dir, const std::string& cli)
{
    WdsimProcess large({"--log-entries", std::to_string(kLargeLog)});
    if (large.Port() == 0)
        return Fail("the simulator did not start");
    std::vector<double> commandPerEntry;
    std::vector<double> plainPerEntry;
    std::vector<double> sessionPerEntry;
    std::vector<double> fixed;
    for (int run = 0; run < kCliRuns; ++run) {
        double fixedMs = 0;
        const double command = CommandFetchMs(dir, large.Port(), &fixedMs);
        const double plain = PlainFetchMs(large.Port(), kLargeLog);
        const double session = SessionFetchMs(large.Port(), kLargeLog);
        // Any one failure discards the whole run, so the lists stay the same length and compare
        // like with like.
        if (command < 0 || plain < 0 || session < 0)
            return Fail("a fetch of the large log failed");
        commandPerEntry.push_back(command / kLargeLog);
        plainPerEntry.push_back(plain / kLargeLog);
        sessionPerEntry.push_back(session / kLargeLog);
        fixed.push_back(fixedMs);
    }
    const Summary commandSum = Summarise(commandPerEntry);
    const Summary plainSum = Summarise(plainPerEntry);
    const Summary sessionSum = Summarise(sessionPerEntry);
    const double ratio = commandSum.median / plainSum.median;
    std::printf("Command-line log fetch, %u entries, %d runs (ms per entry)\n", kLargeLog, kCliRuns);
    std::printf("  command line   median %7.4f   min %7.4f   (fixed part, median %.2f ms, taken off)\n",
                commandSum.median, commandSum.min, Summarise(fixed).median);
    std::printf("  session        median %7.4f   min %7.4f\n", sessionSum.median, sessionSum.min);
    std::printf("  plain client   median %7.4f   min %7.4f\n", plainSum.median, plainSum.min);
    std::printf("  command/plain  %.2fx (medians), %.2fx (minima)\n", ratio, commandSum.min / plainSum.min);
    std::printf("  target: command/plain (medians) within %.1fx   %s\n", kCliRatioTarget,
                Verdict(ratio <= kCliRatioTarget));

    const std::string target = "127.0.0.1:" + std::to_string(large.Port());
    std::vector<double> program;
    for (int run = 0; run < kCliRuns; ++run) {
        // Here process start, settings and connect are all included, so this figure is for the
        // whole program and is not held against a target.
        const double ms = ProgramMs(cli, {"log", target, "--format", "csv", "--output", dir + "/program.csv"});
        if (ms < 0)
            return Fail("sentrova-cli log failed");
        program.push_back(ms);
    }
    std::printf("  the program, started %d times: median %.0f ms, min %.0f ms for the whole log (%s)\n", kCliRuns,
                Summarise(program).median, Summarise(program).min, cli.c_str());
    std::fflush(stdout);
    return true;
}

// Counts for the whole process, so only the difference between two readings around a single
// activity says anything about that activity.
size_t HeapInUse()
{
    return mallinfo2().uordblks;
}

bool Run(const std::string& dir)
{
    // The order of the locals matters on every early return: runners declared later are stopped
    // and joined first, and only then do the view, the globals and the simulators go away.
    WdsimProcess sim({"--log-entries", std::to_string(kLogEntries)});
    WdsimProcess large({"--log-entries", std::to_string(kLargeLog)});
    if (sim.Port() == 0 || large.Port() == 0)
        return Fail("the simulator did not start");

    Globals globals(dir);
    const uint32_t index = AddEntry("bench", sim.Port());
    const uint32_t largeIndex = AddEntry("large", large.Port());
    SilentView view;

    // ---- Fetch, 300 entries, beside the plain client
    LinkRunner runner;
    // The thread ids are required here because the idle section reads this thread's CPU time and
    // wake-ups through them.
    if (!runner.Start(index, sim.Port(), &view) || runner.tids.empty())
        return Fail("could not start the link thread");
    TSentrova& link = *runner.link;
    // Connecting is waited for separately so that the connection delay does not fall into the
    // first timed fetch.
    if (!WaitFor([&] { return link.connected.load(); }))
        return Fail("the link thread did not connect");
    if (!GetInfo(link))
        return Fail("no status reply");

    std::vector<double> linkPerEntry;
    std::vector<double> plainPerEntry;
    // The two clients take turns, so a change in the machine's load during the runs affects both
    // medians alike.
    for (int run = 0; run < kRuns; ++run) {
        // The held log is not cleared between these runs, yet the count must be exactly 300 after
        // each. A fetch that added its entries to the old ones would fail at the second run.
        const double fetched = LinkFetchMs(link, index, kLogEntries);
        if (fetched < 0)
            return Fail("the log fetch failed or filed the wrong number of entries");
        linkPerEntry.push_back(fetched / kLogEntries);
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
    std::printf("  link/plain     %.2fx (medians), %.2fx (minima)\n", ratio, linkSum.min / plainSum.min);
    std::printf("  target: under %.1f ms per entry   %s\n", kPerEntryTargetMs,
                Verdict(linkSum.median < kPerEntryTargetMs));
    std::printf("  target: link/plain (medians) within %.1fx   %s\n", kRatioTarget, Verdict(ratio <= kRatioTarget));
    std::fflush(stdout);

    // ---- A queued frame goes out at once: status round trip after an idle spell
    std::vector<double> linkTrip;
    std::vector<double> plainTrip;
    for (int i = 0; i < kSamples; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(120));  // the link is asleep
        double trip = 0;
        if (!GetInfo(link, &trip))
            return Fail("no status reply");
        linkTrip.push_back(trip);
        const double plain = PlainRoundTripMs(sim.Port());
        if (plain < 0)
            return Fail("the plain client's status request failed");
        plainTrip.push_back(plain);
    }
    // The link's time includes up to about half a millisecond of polling in WaitFor, while the
    // plain client's recv returns at once. The 1 ms target leaves room for that.
    const Summary tripSum = Summarise(linkTrip);
    const Summary plainTripSum = Summarise(plainTrip);
    std::printf("Status request written to an idle link, %d samples (ms from write to reply filed)\n", kSamples);
    std::printf("  link thread    median %7.3f   max %7.3f\n", tripSum.median,
                *std::max_element(linkTrip.begin(), linkTrip.end()));
    std::printf("  plain client   median %7.3f   (send to reply)\n", plainTripSum.median);
    std::printf("  target: goes out at once (under 1 ms, not an idle wait of 100 ms)   %s\n",
                Verdict(tripSum.median < 1.0));
    std::fflush(stdout);

    // ---- Idle
    if (!link.connected)
        return Fail("the link thread lost its connection");
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    long long ticksBefore = 0;
    long long wakeupsBefore = 0;
    // Sums over all ids found at the start, and stops if a first reading fails, since there would
    // be no base to subtract.
    for (int tid : runner.tids) {
        const long long t = ThreadTicks(tid);
        const long long w = ThreadWakeups(tid);
        if (t < 0 || w < 0)
            return Fail("cannot read the link thread's CPU time");
        ticksBefore += t;
        wakeupsBefore += w;
    }
    // Covers all threads of this process, but not the simulators, which run as processes of their
    // own.
    const double processBefore = ProcessCpuSeconds();
    const auto idleStart = Clock::now();
    std::this_thread::sleep_for(kIdleSpan);
    // The real span is measured because a sleep may last longer than asked, and the percentages
    // divide by it.
    const double wall = std::chrono::duration<double>(Clock::now() - idleStart).count();
    const double processCpu = ProcessCpuSeconds() - processBefore;
    long long ticksAfter = 0;
    long long wakeupsAfter = 0;
    for (int tid : runner.tids) {
        ticksAfter += std::max(ThreadTicks(tid), 0LL);
        wakeupsAfter += std::max(ThreadWakeups(tid), 0LL);
    }
    if (!link.connected)
        return Fail("the link thread lost its connection while idle");

    // Two ticks at 100 a second are 0.02 s of CPU; over 10 s of wall time that is 0.2 %.
    const double threadCpu = static_cast<double>(ticksAfter - ticksBefore) / static_cast<double>(ticksPerSecond);
    const double percent = 100.0 * threadCpu / wall;
    const double processPercent = 100.0 * processCpu / wall;
    // 100 voluntary switches in 10 s come out as 10 a second, against the target of 50.
    const double wakeups = static_cast<double>(wakeupsAfter - wakeupsBefore) / wall;
    std::printf("Idle link thread, connected, %.1f s\n", wall);
    std::printf("  link thread CPU  %.2f %% of one core (/proc tick %ld ms)\n", percent, 1000 / ticksPerSecond);
    std::printf("  whole process    %.3f %% of one core\n", processPercent);
    std::printf("  link thread waits  %.1f per second\n", wakeups);
    // Judged by the process figure, which comes in microseconds; the thread's own ticks are too
    // coarse for a limit of half a percent, which is 50 ms in ten seconds. The process figure also
    // includes the link thread.
    std::printf("  target: process under %.1f %% of one core   %s\n", kIdleCpuTargetPercent,
                Verdict(processPercent < kIdleCpuTargetPercent));
    std::printf("  target: under %.0f wake-ups a second   %s\n", kWakeupsTarget, Verdict(wakeups < kWakeupsTarget));
    std::fflush(stdout);
    // Ends the first link before the large fetch, so that the two threads do not run side by side.
    runner.Stop();

    // ---- Fetch, 10 000 entries, in the same run; memory per held entry
    LinkRunner largeRunner;
    if (!largeRunner.Start(largeIndex, large.Port(), &view))
        return Fail("could not start the link thread");
    TSentrova& largeLink = *largeRunner.link;
    if (!WaitFor([&] { return largeLink.connected.load(); }) || !GetInfo(largeLink))
        return Fail("no status reply from the large log");
    std::vector<double> largePerEntry;
    std::vector<double> largePlainPerEntry;
    double bytesPerEntry = 0;
    for (int run = 0; run < kLargeRuns; ++run) {
        {
            // The inner block releases the lock before the fetch begins.
            std::lock_guard<std::recursive_mutex> g(Watchdogs->DataLock());
            Watchdogs->GetWDGData(largeIndex)->ClearLog();
        }
        // Read after the old log is cleared. Otherwise the entries of the previous run would
        // already be in the base figure, and the growth would come out near zero.
        const size_t heapEmpty = HeapInUse();
        const double fetched = LinkFetchMs(largeLink, largeIndex, kLargeLog);
        if (fetched < 0)
            return Fail("the large log fetch failed or filed the wrong number of entries");
        largePerEntry.push_back(fetched / kLargeLog);
        // Overwritten on each run, so the last run is reported. A growth of 1 200 000 bytes would
        // be 120 bytes per entry.
        bytesPerEntry = static_cast<double>(HeapInUse() - heapEmpty) / kLargeLog;
        const double plain = PlainFetchMs(large.Port(), kLargeLog);
        if (plain < 0)
            return Fail("the plain client's large fetch failed");
        largePlainPerEntry.push_back(plain / kLargeLog);
    }
    largeRunner.Stop();
    const Summary largeSum = Summarise(largePerEntry);
    const Summary largePlainSum = Summarise(largePlainPerEntry);
    // With medians of 0.11 ms here and 0.10 ms at 300 entries, the growth is 1.1 and meets the 1.2
    // target.
    const double growth = largeSum.median / linkSum.median;
    std::printf("Reset-log fetch, %u entries, %d runs (ms per entry)\n", kLargeLog, kLargeRuns);
    std::printf("  link thread    median %7.4f   min %7.4f\n", largeSum.median, largeSum.min);
    std::printf("  plain client   median %7.4f   min %7.4f\n", largePlainSum.median, largePlainSum.min);
    std::printf("  %u/%u entries (link medians) %.2fx\n", kLargeLog, kLogEntries, growth);
    std::printf("  target: within %.1fx the figure at %u   %s\n", kLargeRatioTarget, kLogEntries,
                Verdict(growth <= kLargeRatioTarget));
    std::printf("  held log: %.1f bytes of heap per entry (record and list node)\n", bytesPerEntry);
    std::fflush(stdout);

    // ---- A stop request is seen while the link sleeps: through RequestStop
    // (what the window does), and as a bare flag (seen at the end of the idle wait)
    std::printf("Stop request to an idle link, 5 samples each\n");
    for (const bool bare : {false, true}) {
        std::vector<double> stops;
        for (int i = 0; i < 5; ++i) {
            LinkRunner r;
            if (!r.Start(index, sim.Port(), &view) || !WaitFor([&] { return r.link->connected.load(); }))
                return Fail("the link thread did not connect");
            // The waits of 130, 147, 164, 181 and 198 ms put the stop at different points of the
            // link's 100 ms idle wait, so the samples do not all hit the same moment of it.
            std::this_thread::sleep_for(std::chrono::milliseconds(130 + 17 * i));
            const auto start = Clock::now();
            if (bare)
                r.link->stopRequested = true;
            else
                r.link->RequestStop();
            // The time runs until the thread is joined, so it covers the link's shutdown as well
            // as its noticing the request.
            r.link->Wait();
            // The thread is already joined here; without this the destructor would wait for it a
            // second time.
            r.started = false;
            stops.push_back(Ms(Clock::now() - start));
        }
        // The longest sample is judged, not the median, because a bare flag's delay depends on how
        // much of the idle wait is left when it is set.
        const double longestStop = *std::max_element(stops.begin(), stops.end());
        std::printf("  %-12s longest %6.1f ms, median %6.1f ms   target: within %.0f ms   %s\n",
                    bare ? "bare flag" : "RequestStop", longestStop, Summarise(stops).median, kStopTargetMs,
                    Verdict(longestStop <= kStopTargetMs));
    }

    // ---- The connection delay still counts 100 ms waits
    Unanswered unanswered;
    if (unanswered.port == 0)
        return Fail("cannot make a listener that never accepts");
    std::printf("Connection delay against a server that never completes the connect\n");
    // The number of waits is one more than the delay: 0 gives one wait, about 100 ms, and 3 gives
    // four, about 400 ms.
    for (uint32_t delay : {0u, 3u}) {
        // Set before the link starts, so that its connection attempt runs under this value.
        Config->ConnectDelay = delay;
        LinkRunner r;
        const auto start = Clock::now();
        if (!r.Start(index, unanswered.port, &view))
            return Fail("could not start the link thread");
        // The link ends by itself when it gives up, so no stop is requested before the time is
        // taken. The Stop afterwards only joins the finished thread.
        if (!WaitFor([&] { return !r.link->IsRunning(); }))
            return Fail("the link did not give up");
        const double took = Ms(Clock::now() - start);
        r.Stop();
        std::printf("  delay %u: gave up after %.0f ms (expected %u waits of 100 ms)\n", delay, took, delay + 1);
    }
    Config->ConnectDelay = 0;
    {
        LinkRunner r;
        if (!r.Start(index, sim.Port(), &view))
            return Fail("could not start the link thread");
        // A link that does not come up within two seconds is reported in the text and does not
        // fail the run.
        const bool up = WaitFor([&] { return r.link->connected.load(); }, std::chrono::seconds(2));
        std::printf("  delay 0 against a listening server: %s\n", up ? "Connected" : "never connected");
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    // Lives until main returns, so wxWidgets stays available while link threads run; they are all
    // joined before Run returns.
    wxInitializer init(argc, argv);
    if (!init.IsOk()) {
        std::fputs("bench: cannot initialise wxWidgets\n", stderr);
        return 1;
    }
    // SetActiveTarget hands back the previous log target, which then belongs to the caller, hence
    // the delete. Log messages go to stderr and stay out of the report on stdout.
    delete wxLog::SetActiveTarget(new wxLogStderr);

    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X
    // characters.
    char templ[] = "/tmp/sentrova-bench-XXXXXX";
    if (mkdtemp(templ) == nullptr) {
        std::perror("bench: mkdtemp");
        return 1;
    }
    // --cli PATH: another sentrova-cli to measure (a build of an older tree,
    // for a before-and-after figure); --cli-only: that section alone.
    std::string cli = SENTROVA_CLI_PATH;
    bool cliOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A --cli at the very end has no path after it, fails this test and is reported as an
        // unknown option with exit code 2.
        if (a == "--cli" && i + 1 < argc) {
            cli = argv[++i];
        } else if (a == "--cli-only") {
            cliOnly = true;
        } else {
            std::fprintf(stderr, "bench: unknown option '%s' (--cli PATH, --cli-only)\n", a.c_str());
            return 2;
        }
    }
    // The command-line section runs only if Run succeeded or was skipped by --cli-only.
    const bool ok = (cliOnly || Run(templ)) && RunCliFetch(templ, cli);
    std::error_code ignored;
    // With an error code passed in, a failed removal does not throw, and it does not change the
    // exit status.
    std::filesystem::remove_all(templ, ignored);
    return ok ? 0 : 1;
}
