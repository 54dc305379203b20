// A watchdog server whose host vanished: every packet to and from it is
// dropped in the middle of a connection, with no FIN and no RST. The link
// ends within its bound, the short-lived client and the command line return
// within their timeout, the exporter answers sentrova_up 0 within the scrape
// deadline, and the Overview's judgement (its poller and watch state, without
// the window) turns Stale and then Unreachable. A server that is only slow is
// kept all the while.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LinkTestSupport.h"
#include "NetnsSupport.h"
#include "Poller.h"
#include "ProgramRun.h"
#include "Sentrova.h"
#include "SettingsText.h"
#include "TcpLiveness.h"
#include "TempFiles.h"
#include "WaitUntil.h"
#include "WatchState.h"
#include "WatchdogClass.h"
#include "WdSession.h"
#include "WdsimProcess.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

int64_t NowMs()
{
    return std::chrono::duration_cast<milliseconds>(Clock::now().time_since_epoch()).count();
}

// A program left running in the background with its stderr in a file;
// stopped (TERM, then KILL) when the object goes.
class Background {
public:
    Background(const std::vector<std::string>& args, const std::string& errFile)
    {
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0)
                dup2(fd, STDERR_FILENO);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~Background()
    {
        if (pid <= 0)
            return;
        kill(pid, SIGTERM);
        const auto end = Clock::now() + seconds(3);
        int status;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (Clock::now() > end) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(milliseconds(10));
        }
    }

private:
    pid_t pid = -1;
};

// One link thread with its own view, to a given server.
struct Link {
    RecordingView view;
    std::unique_ptr<TSentrova> thread;
    Clock::time_point ended{};

    Link(const std::string& address, uint16_t port)
    {
        TSentrovaParams params;
        params.wdIndex = 0;
        params.address = address;
        params.port = port;
        params.view = &view;
        thread = std::make_unique<TSentrova>(&params);
    }
    ~Link()
    {
        thread->RequestStop();
        thread->Wait();
    }
    bool Start() { return thread->Create() == wxTHREAD_NO_ERROR && thread->Run() == wxTHREAD_NO_ERROR; }
    bool Ask()
    {
        const TWDGProtocol request = TWDGProtocol::GetInfoRequest();
        return WaitUntil([&] { return thread->write(&request) == static_cast<int>(WDG_FRAME_SIZE); });
    }
    uint64_t Replies() const { return thread->statusReplies.load(); }
};

class VanishedPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ns = std::make_unique<TestNamespace>();
        ASSERT_TRUE(ns->Ok()) << ns->Error();
        Watchdogs = new TWatchdog();
        const int index = Watchdogs->Add("vanishing");
        Watchdogs->SetAddress(static_cast<uint32_t>(index), ns->InsideAddress().c_str());
        dir = std::make_unique<TempDir>();
    }
    void TearDown() override
    {
        delete Watchdogs;
        Watchdogs = nullptr;
        ns.reset();
    }

    std::unique_ptr<TestNamespace> ns;
    std::unique_ptr<TempDir> dir;
};

TEST_F(VanishedPeer, EveryClientNoticesWithinItsBound)
{
    WdsimProcess sim({"--bind", ns->InsideAddress()}, ns->Launcher());
    ASSERT_TRUE(sim.Ok()) << "wdsim did not start inside the namespace";
    Watchdogs->SetPort(0, sim.Port());
    const std::string target = ns->InsideAddress() + ":" + std::to_string(sim.Port());
    // A slow server on loopback: its replies take longer than the user
    // timeout, and it must still be kept.
    WdsimProcess slowSim({"--fault", "delay", "--delay-ms", std::to_string(PEER_ACK_TIMEOUT_S * 1000 + 4000)});
    ASSERT_TRUE(slowSim.Ok());

    // Two links: one left idle, one with a request outstanding when the
    // packets start to vanish. Both answer first.
    Link idle(ns->InsideAddress(), sim.Port());
    Link busy(ns->InsideAddress(), sim.Port());
    Link slow("127.0.0.1", slowSim.Port());
    for (Link* l : {&idle, &busy, &slow})
        ASSERT_TRUE(l->Start());
    for (Link* l : {&idle, &busy, &slow})
        ASSERT_TRUE(WaitUntil([l] { return l->thread->connected.load(); }));
    for (Link* l : {&idle, &busy})
        ASSERT_TRUE(l->Ask());
    ASSERT_TRUE(WaitUntil([&] { return idle.Replies() == 1 && busy.Replies() == 1; }));

    // A session connected before, asked after.
    TWdSession client(ns->InsideAddress(), sim.Port(), seconds(2));
    TWDGStatus status;
    ASSERT_TRUE(client.GetStatus(status)) << client.ErrorText();

    // The exporter over the same watchdog.
    const std::string settings = dir->Path() + "/settings.ini";
    WriteAll(settings, SettingsText{{"vanishing", ns->InsideAddress(), sim.Port()}}.Text());
    const std::string exporterLog = dir->Path() + "/exporter.log";
    Background exporter({SENTROVA_EXPORTER_PATH, "--config", settings, "--listen", "127.0.0.1:0"}, exporterLog);
    std::string exporterPort;
    ASSERT_TRUE(WaitUntil([&] {
        const std::string log = ReadAll(exporterLog);
        const size_t at = log.find("listening on 127.0.0.1:");
        if (at == std::string::npos)
            return false;
        exporterPort = log.substr(at + 23, log.find_first_not_of("0123456789", at + 23) - at - 23);
        return !exporterPort.empty();
    }));
    const double scrapeTimeoutS = 3;
    auto scrape = [&] {
        return RunProgram("/usr/bin/curl",
                          {"-s", "-m", "20", "-H",
                           "X-Prometheus-Scrape-Timeout-Seconds: " + std::to_string(scrapeTimeoutS),
                           "http://127.0.0.1:" + exporterPort + "/probe?target=vanishing"},
                          seconds(30));
    };
    ASSERT_NE(scrape().out.find("\nsentrova_up 1\n"), std::string::npos);

    // The Overview's poller, judged every 100 ms into a sequence of judgements.
    const milliseconds period(1000);
    TPoller poller;
    poller.SetPeriod(period);
    poller.SetTimeout(seconds(3));
    poller.SetTargets({{1, ns->InsideAddress(), sim.Port()}});
    TWatchState watch(NowMs());
    std::vector<std::string> judged;
    std::atomic<bool> stopJudging{false};
    std::thread judge([&] {
        while (!stopJudging) {
            for (const TPollResult& r : poller.TakeResults())
                watch.Feed(r.outcome);
            const std::string health = WatchHealthText(watch.Judge(NowMs(), period.count()));
            if (judged.empty() || judged.back() != health)
                judged.push_back(health);
            std::this_thread::sleep_for(milliseconds(100));
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return watch.Replies() >= 1; }));

    // The host vanishes.
    ASSERT_TRUE(ns->DropAll());
    const Clock::time_point vanished = Clock::now();
    ASSERT_TRUE(busy.Ask());
    ASSERT_TRUE(slow.Ask());

    // The connected short-lived client: its exchange gives up at its timeout.
    auto t = Clock::now();
    EXPECT_FALSE(client.GetStatus(status));
    EXPECT_EQ(client.LastError(), TWdError::Timeout) << client.ErrorText();
    EXPECT_LT(Clock::now() - t, milliseconds(2500));

    // The command line returns within --timeout, failed.
    t = Clock::now();
    const ProgramResult cli = RunProgram(SENTROVA_CLI_PATH, {"--timeout", "2", "status", target}, seconds(30));
    const double cliTook = Seconds(Clock::now() - t);
    EXPECT_EQ(cli.exitCode, 1) << cli.err;
    EXPECT_LT(cliTook, 2.5) << cli.err;

    // The exporter answers within the scrape deadline, with sentrova_up 0.
    t = Clock::now();
    const ProgramResult probe = scrape();
    const double probeTook = Seconds(Clock::now() - t);
    EXPECT_NE(probe.out.find("\nsentrova_up 0\n"), std::string::npos) << probe.out;
    EXPECT_LT(probeTook, scrapeTimeoutS);

    // The links end within the bound, with the usual texts.
    for (Link* l : {&idle, &busy})
        ASSERT_TRUE(WaitUntil([l] { return l->thread->finished.load(); }, seconds(PEER_GONE_BOUND_S + 5)));
    const double linkTook = Seconds(Clock::now() - vanished);
    EXPECT_LT(linkTook, PEER_GONE_BOUND_S);
    for (Link* l : {&idle, &busy})
        EXPECT_EQ(l->view.Texts("connection"),
                  (std::vector<std::string>{"Connecting...", "Connected", "Disconnected"}));
    EXPECT_EQ(busy.Replies(), 1u);

    // The Overview's judgement went from OK through Stale to Unreachable.
    ASSERT_TRUE(WaitUntil([&] { return watch.Judge(NowMs(), period.count()) == TWatchHealth::Unreachable; },
                          seconds(10)));
    stopJudging = true;
    judge.join();
    poller.Stop();
    const auto stale = std::find(judged.begin(), judged.end(), "Stale");
    const auto unreachable = std::find(judged.begin(), judged.end(), "Unreachable");
    ASSERT_NE(stale, judged.end());
    ASSERT_NE(unreachable, judged.end());
    EXPECT_LT(stale, unreachable);
    EXPECT_EQ(*std::find(judged.begin(), judged.end(), "OK"), "OK");

    // The slow server, slower than the user timeout, was kept and answered.
    ASSERT_TRUE(WaitUntil([&] { return slow.Replies() == 1; }, seconds(PEER_ACK_TIMEOUT_S + 10)));
    EXPECT_TRUE(slow.thread->connected.load());
    EXPECT_EQ(slow.view.Texts("connection"), (std::vector<std::string>{"Connecting...", "Connected"}));

    std::printf("[ figures  ] vanished peer: links ended after %.1f s, sentrova-cli %.2f s, exporter %.2f s; "
                "judged:",
                linkTook, cliTook, probeTook);
    for (const std::string& j : judged)
        std::printf(" %s", j.c_str());
    std::printf("\n");
}

}  // namespace
