// sentrova-exporter against wdsim on loopback, beside Debian's
// prometheus-blackbox-exporter probing the same simulators in the same run.
//
// 1. Throughput: N watchdogs (one simulator each) scraped at once, back to
//    back, for 1, 16 and 64 targets: probes/s, the server's CPU time per
//    probe and its memory, for the exporter over HTTP and over HTTPS, for an
//    older exporter binary given with --before, and for blackbox. Beside
//    them, N clients asking the simulators directly on a new connection per
//    request, as every probe does.
// 2. Slow clients: scrape latency (median, max, failures) while nothing else
//    happens, while 1000 connections trickle a header line a second, and
//    while 1000 connections say nothing; the memory with the 1000 idle ones.
//
// Usage: exporter_bench [--before EXPORTER] [--seconds N]
// BLACKBOX=path overrides /usr/bin/prometheus-blackbox-exporter; without it
// the blackbox rows are left out. Needs openssl (the HTTPS row).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

#include "HttpClient.h"
#include "Sentrova.h"
#include "WdSession.h"
#include "WdsimProcess.h"

namespace {

using Clock = std::chrono::steady_clock;
std::chrono::milliseconds span{3000};

// A server under test, as a child process.
struct Server {
    std::string name;
    int pid = -1;
    uint16_t port = 0;
    std::string scheme = "http";
    // The path of a probe of simulator `i` (0-based) on `simPort`.
    std::string (*path)(unsigned i, uint16_t simPort) = nullptr;
};

std::string OurPath(unsigned i, uint16_t)
{
    return "/probe?target=wd" + std::to_string(i);
}

std::string BlackboxPath(unsigned, uint16_t simPort)
{
    return "/probe?module=wd&target=127.0.0.1:" + std::to_string(simPort);
}

uint16_t FreePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

bool Accepts(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// Starts `argv`; its stderr goes to `log`. The port is `port` when known,
// else read from a "listening on 127.0.0.1:PORT" line. Ready once it accepts
// connections (5 s limit).
Server Start(const std::string& name, std::vector<std::string> argv, const std::string& log, uint16_t port)
{
    Server s;
    s.name = name;
    unlink(log.c_str());  // a port line of an earlier run must not be read
    s.pid = fork();
    if (s.pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        dup2(fd, 1);
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(&a[0]);
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < end) {
        if (port == 0) {
            std::ifstream in(log);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const size_t at = text.find("listening on 127.0.0.1:");
            if (at != std::string::npos)
                port = static_cast<uint16_t>(std::atoi(text.c_str() + at + 23));
        }
        if (port != 0 && Accepts(port)) {
            s.port = port;
            return s;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return s;
}

void Stop(Server& s)
{
    if (s.pid <= 0)
        return;
    kill(s.pid, SIGTERM);
    int status = 0;
    waitpid(s.pid, &status, 0);
    s.pid = -1;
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

// Runs `worker(i, stop)` on n threads for `span`; each returns its count of good probes.
template <typename Worker>
unsigned long RunThreads(unsigned n, Worker worker, double& seconds)
{
    std::atomic<bool> stop{false};
    std::vector<unsigned long> counts(n, 0);
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (unsigned i = 0; i < n; ++i)
        threads.emplace_back([&, i] { counts[i] = worker(i, stop); });
    std::this_thread::sleep_for(span);
    stop = true;
    for (auto& t : threads)
        t.join();
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    unsigned long total = 0;
    for (unsigned long c : counts)
        total += c;
    return total;
}

bool Up(const std::optional<THttpResult>& res, bool blackbox)
{
    return res && res->status == 200 &&
           res->body.find(blackbox ? "\nprobe_success 1\n" : "\nsentrova_up 1\n") != std::string::npos;
}

std::string caFile;  // for HTTPS

std::unique_ptr<THttpClient> Client(const Server& s)
{
    auto c = std::make_unique<THttpClient>(s.scheme + "://127.0.0.1:" + std::to_string(s.port));
    if (s.scheme == "https")
        c->SetTls(caFile);
    c->SetTimeout(10);
    return c;
}

void Throughput(const Server& s, const std::vector<std::unique_ptr<WdsimProcess>>& sims, unsigned targets)
{
    if (s.port == 0) {
        std::printf("%8u  %-22s did not start\n", targets, s.name.c_str());
        return;
    }
    const bool blackbox = s.path == &BlackboxPath;
    std::atomic<unsigned long> failed{0};
    const double cpuBefore = CpuSeconds(s.pid);
    double seconds = 0;
    const unsigned long probes = RunThreads(
        targets,
        [&](unsigned i, std::atomic<bool>& stop) {
            unsigned long ok = 0;
            auto client = Client(s);
            const std::string path = s.path(i, sims[i]->Port());
            while (!stop) {
                if (Up(client->Get(path), blackbox))
                    ++ok;
                else
                    ++failed;
            }
            return ok;
        },
        seconds);
    const double cpu = CpuSeconds(s.pid) - cpuBefore;
    std::printf("%8u  %-22s %10.0f %15.1f %10.1f %7lu\n", targets, s.name.c_str(), probes / seconds,
                probes > 0 ? cpu / probes * 1e6 : 0.0, StatusMiB(s.pid, "VmRSS:"), failed.load());
    std::fflush(stdout);
}

// Connections that send part of a request head (or nothing), from several
// loopback source addresses, held open until destroyed.
class Crowd {
public:
    Crowd(uint16_t port, unsigned n, bool trickle) : trickling(trickle)
    {
        for (unsigned i = 0; i < n; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in from{};
            from.sin_family = AF_INET;
            from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 2 + i % 4);  // 127.0.0.2-5
            bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
                close(fd);
                ++refused;
                continue;
            }
            if (trickling) {
                const char head[] = "GET /metrics HTTP/1.1\r\n";
                send(fd, head, sizeof head - 1, MSG_NOSIGNAL);
            }
            fds.push_back(fd);
        }
        if (trickling)
            thread = std::thread([this] {
                // One header line per connection a second, spread over the second.
                for (unsigned round = 0; !stop; ++round) {
                    const std::string line = "X-Slow-" + std::to_string(round) + ": x\r\n";
                    const auto start = Clock::now();
                    for (size_t i = 0; i < fds.size() && !stop; ++i) {
                        send(fds[i], line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                        if (i % 50 == 49)
                            std::this_thread::sleep_until(start + std::chrono::milliseconds(1000 * (i + 1) /
                                                                                           fds.size()));
                    }
                    std::this_thread::sleep_until(start + std::chrono::seconds(1));
                }
            });
    }
    ~Crowd()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
        for (int fd : fds)
            close(fd);
    }
    // Connections the server has closed by now.
    unsigned Closed() const
    {
        unsigned n = 0;
        for (int fd : fds) {
            char c;
            const ssize_t r = recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK);
            if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
                ++n;
        }
        return n;
    }
    unsigned refused = 0;

private:
    bool trickling;
    std::vector<int> fds;
    std::atomic<bool> stop{false};
    std::thread thread;
};

// 40 scrapes 100 ms apart, each with a 3 s limit (a failure past it).
void Latency(const Server& s, uint16_t simPort, const char* scenario, unsigned crowd, bool trickle)
{
    std::unique_ptr<Crowd> others;
    const auto opening = Clock::now();
    if (crowd > 0)
        others = std::make_unique<Crowd>(s.port, crowd, trickle);
    const double openSeconds = std::chrono::duration<double>(Clock::now() - opening).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const bool blackbox = s.path == &BlackboxPath;
    std::vector<double> ms;
    unsigned failed = 0;
    for (int i = 0; i < 40; ++i) {
        auto client = Client(s);
        client->SetTimeout(3);
        const auto start = Clock::now();
        const bool ok = Up(client->Get(s.path(0, simPort), {{"X-Prometheus-Scrape-Timeout-Seconds", "3"}}), blackbox);
        if (ok)
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        else
            ++failed;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::sort(ms.begin(), ms.end());
    const double rss = StatusMiB(s.pid, "VmRSS:");
    std::printf("%-22s %-22s %8.1f %8.1f %7u %9.2f %9u %9u %9.1f\n", s.name.c_str(), scenario,
                ms.empty() ? 0.0 : ms[ms.size() / 2], ms.empty() ? 0.0 : ms.back(), failed, openSeconds,
                others ? others->refused : 0, others ? others->Closed() : 0, rss);
    std::fflush(stdout);
}

bool Shell(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string before;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--before" && i + 1 < argc) {
            before = argv[++i];
        } else if (a == "--seconds" && i + 1 < argc) {
            span = std::chrono::milliseconds(std::atoi(argv[++i]) * 1000);
        } else {
            std::fprintf(stderr, "usage: exporter_bench [--before EXPORTER] [--seconds N]\n");
            return 2;
        }
    }
    // 1000 connections each side of loopback, and the servers' own.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    signal(SIGPIPE, SIG_IGN);

    const char* blackboxEnv = std::getenv("BLACKBOX");
    const std::string blackboxBin = blackboxEnv != nullptr ? blackboxEnv : "/usr/bin/prometheus-blackbox-exporter";
    const bool haveBlackbox = access(blackboxBin.c_str(), X_OK) == 0;

    char dirTemplate[] = "/tmp/sentrova-exporter-bench-XXXXXX";
    const std::string dir = mkdtemp(dirTemplate);
    const std::string settings = dir + "/settings.ini";
    // A certificate for the HTTPS rows, and blackbox's module: connect, send
    // the status frame (53 zero bytes; blackbox adds a newline), read the
    // reply up to the simulator's close, done.
    caFile = dir + "/ca.crt";
    const bool tls =
        Shell("cd " + dir +
              " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -keyout ca.key "
              "-out ca.crt -subj /CN=bench >/dev/null 2>&1"
              " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout tls.key -out tls.csr "
              "-subj /CN=127.0.0.1 >/dev/null 2>&1"
              " && printf 'subjectAltName=IP:127.0.0.1\\n' >tls.ext"
              " && openssl x509 -req -in tls.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 1 -extfile tls.ext "
              "-out tls.crt >/dev/null 2>&1"
              " && printf 'tls_server_config:\\n  cert_file: tls.crt\\n  key_file: tls.key\\n' >web.yml");
    {
        // YAML's \xNN is a code point, which Go sends as UTF-8: a byte above
        // 0x7F would go out as two. The last unused byte of the request is
        // set so that the CRC bytes stay below 0x80 (and are no newline).
        TWDGProtocol frame = TWDGProtocol::GetInfoRequest();
        for (uint8_t v = 0; v < 0x80; ++v) {
            frame.bytes[50] = v;
            frame.StoreCrc();
            if (frame.bytes[51] < 0x80 && frame.bytes[52] < 0x80 && frame.bytes[51] != '\n' &&
                frame.bytes[52] != '\n')
                break;
        }
        std::ofstream bb(dir + "/blackbox.yml");
        bb << "modules:\n  wd:\n    prober: tcp\n    timeout: 5s\n    tcp:\n      query_response:\n        - send: \"";
        char hex[8];
        for (uint8_t b : frame.bytes) {
            std::snprintf(hex, sizeof hex, "\\x%02x", b);
            bb << hex;
        }
        bb << "\"\n        - expect: \"^\"\n";
    }

    auto startAll = [&](std::vector<Server>& servers) {
        servers.push_back(Start("sentrova-exporter", {EXPORTER_PATH, "--config", settings, "--listen", "127.0.0.1:0"},
                                dir + "/ours.log", 0));
        servers.back().path = &OurPath;
        if (tls) {
            servers.push_back(Start("sentrova-exporter TLS", {EXPORTER_PATH, "--config", settings, "--web-config",
                                                              dir + "/web.yml", "--listen", "127.0.0.1:0"},
                                    dir + "/tls.log", 0));
            servers.back().path = &OurPath;
            servers.back().scheme = "https";
        }
        if (!before.empty()) {
            servers.push_back(Start("before (--before)", {before, "--config", settings, "--listen", "127.0.0.1:0"},
                                    dir + "/before.log", 0));
            servers.back().path = &OurPath;
        }
        if (haveBlackbox) {
            const uint16_t port = FreePort();
            servers.push_back(Start("blackbox", {blackboxBin, "--config.file=" + dir + "/blackbox.yml",
                                                 "--web.listen-address=127.0.0.1:" + std::to_string(port)},
                                    dir + "/blackbox.log", port));
            servers.back().path = &BlackboxPath;
        }
    };

    std::printf("== Throughput: N clients scraping N watchdogs back to back for %.0f s\n\n",
                span.count() / 1000.0);
    std::printf("%8s  %-22s %10s %15s %10s %7s\n", "targets", "server", "probes/s", "CPU/probe (us)", "RSS (MiB)",
                "failed");
    for (unsigned targets : {1u, 16u, 64u}) {
        std::vector<std::unique_ptr<WdsimProcess>> sims;
        std::ofstream ini(settings, std::ios::trunc);
        ini << "[Watchdogs]\nCount=" << targets << "\n";
        for (unsigned i = 0; i < targets; ++i) {
            // Closing after the reply lets blackbox read it (it reads up to a
            // newline or the end); every other client closes first anyway.
            sims.push_back(std::make_unique<WdsimProcess>(std::vector<std::string>{"--close-after", "1"}));
            if (!sims.back()->Ok()) {
                std::fprintf(stderr, "exporter_bench: wdsim did not start\n");
                return 1;
            }
            ini << "[Watchdog" << i << "]\nName=wd" << i << "\nAddress=127.0.0.1\nPort=" << sims.back()->Port()
                << "\n";
        }
        ini.close();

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
        std::printf("%8u  %-22s %10.0f\n", targets, "direct, new connection", fresh / freshSeconds);

        std::vector<Server> servers;
        startAll(servers);
        for (const Server& s : servers)
            Throughput(s, sims, targets);
        for (Server& s : servers)
            Stop(s);
    }

    std::printf("\n== Slow clients: 40 scrapes 100 ms apart (3 s limit each) beside 1000 other connections\n"
                "   from 127.0.0.2-5; open: seconds to open them; refused/closed: of the 1000, by the server\n\n");
    std::printf("%-22s %-22s %8s %8s %7s %9s %9s %9s %9s\n", "server", "others", "med (ms)", "max (ms)", "failed",
                "open (s)", "refused", "closed", "RSS (MiB)");
    WdsimProcess sim({"--close-after", "1"});
    {
        std::ofstream ini(settings, std::ios::trunc);
        ini << "[Watchdogs]\nCount=1\n[Watchdog0]\nName=wd0\nAddress=127.0.0.1\nPort=" << sim.Port() << "\n";
    }
    std::vector<Server> servers;
    before.clear();  // the older exporter fails these by design; its figures are in the documentation
    startAll(servers);
    for (const Server& s : servers) {
        if (s.port == 0)
            continue;
        Latency(s, sim.Port(), "none", 0, false);
        Latency(s, sim.Port(), "1000 trickling", 1000, true);
        Latency(s, sim.Port(), "1000 silent", 1000, false);
    }
    for (Server& s : servers)
        Stop(s);
    Shell("rm -rf " + dir);
    return 0;
}
