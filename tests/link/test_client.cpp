// The session against wdsim: decoded values, masked settings, log entries on
// one connection, its one outcome type, and every way a server can fail it,
// each bounded in time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <regex>
#include <thread>

#include "LoopbackPorts.h"
#include "TempFiles.h"
#include "WdSession.h"
#include "WdsimProcess.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(WdSession, StatusSettingsAndLog)
{
    WdsimProcess sim({"--log-entries", "3", "--comm-port", "ttyS4"});
    ASSERT_TRUE(sim.Ok());
    TWdSession client("127.0.0.1", sim.Port(), milliseconds(3000));
    TWDGStatus s;
    ASSERT_TRUE(client.GetStatus(s)) << client.ErrorText();
    EXPECT_TRUE(client.Connected());
    EXPECT_STREQ(s.commPort, "ttyS4");
    EXPECT_EQ(s.triggerTime, 600000u);
    EXPECT_EQ(s.resetTime, 900000u);
    EXPECT_EQ(s.beeping, 1);
    EXPECT_EQ(s.stopResets, 0);
    EXPECT_EQ(s.resetsCount, 3u);
    EXPECT_EQ(s.logEntries, 3u);

    // Only the masked field changes, whatever the other values say.
    TWDGStatus values;
    values.triggerTime = 45000;
    values.resetTime = 1;
    ASSERT_TRUE(client.SetSettings(sfTriggerTime, values)) << client.ErrorText();
    ASSERT_TRUE(client.GetStatus(s));
    EXPECT_EQ(s.triggerTime, 45000u);
    EXPECT_EQ(s.resetTime, 900000u);

    TWDLogItemClient item;
    ASSERT_TRUE(client.GetLogEntry(2, item)) << client.ErrorText();
    EXPECT_EQ(item.entryNumber, 3u);
    ASSERT_TRUE(client.ClearLog());
    ASSERT_TRUE(client.GetStatus(s));
    EXPECT_EQ(s.logEntries, 0u);
    EXPECT_EQ(client.BadFrames(), 0u);
    EXPECT_TRUE(client.Outcome().Ok());
    EXPECT_TRUE(client.Outcome().connected);
}

// Every exchange of a session goes over the one connection it opened; after
// Close (or a drop) the next call opens a new one.
TEST(WdSession, OneConnectionUntilClosed)
{
    TempDir dir;
    const std::string connections = dir.Path() + "/connections.txt";
    WdsimProcess sim({"--log-entries", "50", "--connections", connections});
    ASSERT_TRUE(sim.Ok());
    TWdSession session("127.0.0.1", sim.Port(), milliseconds(3000));
    TWDGStatus s;
    ASSERT_TRUE(session.GetStatus(s)) << session.ErrorText();
    for (uint32_t i = 0; i < s.logEntries; ++i) {
        TWDLogItemClient item;
        ASSERT_TRUE(session.GetLogEntry(i, item)) << session.ErrorText();
        EXPECT_EQ(item.entryNumber, i + 1);
    }
    ASSERT_TRUE(session.SetSettings(sfBeeping, TWDGStatus()));
    EXPECT_EQ(ReadAll(connections), "accept " + std::to_string(sim.Port()) + "\n");
    session.Close();
    EXPECT_FALSE(session.Connected());
    ASSERT_TRUE(session.GetStatus(s));
    EXPECT_EQ(s.beeping, 0);
    EXPECT_EQ(ReadAll(connections), "accept " + std::to_string(sim.Port()) + "\naccept " +
                                        std::to_string(sim.Port()) + "\n");

    // A connection the server dropped fails the exchange in flight; the next
    // call connects anew.
    WdsimProcess dropping({"--close-after", "1"});
    ASSERT_TRUE(dropping.Ok());
    TWdSession again("127.0.0.1", dropping.Port(), milliseconds(3000));
    ASSERT_TRUE(again.GetStatus(s));
    EXPECT_FALSE(again.GetStatus(s));
    EXPECT_EQ(again.LastError(), TWdError::Network) << again.ErrorText();
    EXPECT_FALSE(again.Connected());
    EXPECT_TRUE(again.GetStatus(s)) << again.ErrorText();
}

// The outcome of one status request on its own connection, as the poller and
// the exporter take it: ok with the status, or the kind, the text and
// whether a connection was made.
TEST(WdSession, AskStatusOutcome)
{
    WdsimProcess sim({"--comm-port", "ttyS9"});
    WdsimProcess silent({"--fault", "silent"});
    RefusingPort refusing;
    ASSERT_TRUE(sim.Ok() && silent.Ok());

    TWdSession good("127.0.0.1", sim.Port(), milliseconds(2000));
    const TWdOutcome ok = good.AskStatus();
    EXPECT_TRUE(ok.Ok()) << ok.text;
    EXPECT_TRUE(ok.connected);
    EXPECT_STREQ(ok.status.commPort, "ttyS9");
    EXPECT_TRUE(ok.text.empty());
    EXPECT_GT(ok.seconds, 0.0);
    EXPECT_FALSE(good.Connected()) << "closed after the one request";

    TWdSession refused("127.0.0.1", refusing.Port(), milliseconds(2000));
    const TWdOutcome no = refused.AskStatus();
    EXPECT_EQ(no.error, TWdError::Refused);
    EXPECT_FALSE(no.connected);
    EXPECT_NE(no.text.find("connection refused"), std::string::npos) << no.text;

    TWdSession mute("127.0.0.1", silent.Port(), milliseconds(300));
    const TWdOutcome late = mute.AskStatus();
    EXPECT_EQ(late.error, TWdError::Timeout);
    EXPECT_TRUE(late.connected);
    EXPECT_STREQ(WdErrorName(TWdError::Unusable), "config");
}

TEST(WdSession, FailuresAreBoundedAndNamed)
{
    RefusingPort refusing;
    WdsimProcess silent({"--fault", "silent"});
    WdsimProcess badCrc({"--fault", "bad-crc"});
    WdsimProcess unknown({"--fault", "unknown-cmd"});
    WdsimProcess flood({"--fault", "flood"});
    UnansweredListener unanswered;
    ASSERT_TRUE(silent.Ok() && badCrc.Ok() && unknown.Ok() && flood.Ok());
    struct Case {
        const char* what;
        std::string host;
        uint16_t port;
        TWdError expected;
        std::string says = "";  // the end of the error text; empty: not checked
    } cases[] = {
        {"refused", "127.0.0.1", refusing.Port(), TWdError::Refused, ": connection refused"},
        // The time limit is named, not "the timeout".
        {"silent", "127.0.0.1", silent.Port(), TWdError::Timeout, ": no reply within 0.4 s"},
        {"bad crc", "127.0.0.1", badCrc.Port(), TWdError::BadReply, ": 1 invalid frame, no valid reply within 0.4 s"},
        {"unknown command", "127.0.0.1", unknown.Port(), TWdError::BadReply},
        // Bytes without pause end at the deadline as silence does.
        {"flood", "127.0.0.1", flood.Port(), TWdError::BadReply, " invalid frames, no valid reply within 0.4 s"},
        {"connect never completes", "127.0.0.1", unanswered.Port(), TWdError::Timeout,
         ": no connection within 0.4 s"},
        {"no address", "", 4000, TWdError::Resolve},
        {"unresolvable", "no-such-host.invalid", 4000, TWdError::Resolve},
    };
    for (const Case& c : cases) {
        TWdSession client(c.host, c.port, milliseconds(400));
        TWDGStatus s;
        const auto start = Clock::now();
        EXPECT_FALSE(client.GetStatus(s)) << c.what;
        EXPECT_EQ(client.LastError(), c.expected) << c.what << ": " << client.ErrorText();
        EXPECT_LT(Clock::now() - start, milliseconds(3000)) << c.what;
        EXPECT_FALSE(client.ErrorText().empty()) << c.what;
        const std::string& text = client.ErrorText();
        if (!c.says.empty()) {
            EXPECT_TRUE(text.size() >= c.says.size() && text.compare(text.size() - c.says.size(), c.says.size(),
                                                                     c.says) == 0)
                << c.what << ": " << text;
        }
    }
}

TEST(WdSession, DeadlineAndCancelEndAWait)
{
    WdsimProcess silent({"--fault", "silent"});
    ASSERT_TRUE(silent.Ok());
    {
        TWdSession client("127.0.0.1", silent.Port(), milliseconds(60000));
        client.SetDeadline(Clock::now() + milliseconds(300));
        TWDGStatus s;
        const auto start = Clock::now();
        EXPECT_FALSE(client.GetStatus(s));
        EXPECT_EQ(client.LastError(), TWdError::Timeout);
        EXPECT_LT(Clock::now() - start, milliseconds(3000));
        // The limit named is the time the deadline left, not the minute.
        EXPECT_TRUE(std::regex_match(client.ErrorText(), std::regex(R"(127\.0\.0\.1:\d+: no reply within 0\.[0-3]\d* s)")))
            << client.ErrorText();
    }
    {
        TWdSession client("127.0.0.1", silent.Port(), milliseconds(60000));
        std::thread canceller([&] {
            std::this_thread::sleep_for(milliseconds(200));
            client.Cancel();
        });
        TWDGStatus s;
        EXPECT_FALSE(client.GetStatus(s));
        EXPECT_EQ(client.LastError(), TWdError::Cancelled);
        canceller.join();
    }
}

// Cancel from another thread ends the wait it comes in, at once: for a
// connection that never completes, for a reply that never comes, and a call
// that starts after it.
TEST(WdSession, CancelEndsEveryWait)
{
    UnansweredListener unanswered;
    WdsimProcess silent({"--fault", "silent"});
    ASSERT_TRUE(silent.Ok());
    const struct {
        const char* what;
        uint16_t port;
        int afterMs;  // negative: before the call
    } cases[] = {{"connecting", unanswered.Port(), 200}, {"awaiting the reply", silent.Port(), 200},
                 {"before the call", silent.Port(), -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TWdSession client("127.0.0.1", c.port, milliseconds(60000));
        if (c.afterMs < 0)
            client.Cancel();
        std::thread canceller([&] {
            if (c.afterMs >= 0) {
                std::this_thread::sleep_for(milliseconds(c.afterMs));
                client.Cancel();
            }
        });
        const auto start = Clock::now();
        const TWdOutcome o = client.AskStatus();
        canceller.join();
        EXPECT_EQ(o.error, TWdError::Cancelled) << o.text;
        EXPECT_LT(Clock::now() - start, milliseconds(3000));
        EXPECT_FALSE(client.Connected());
    }
}

// The window's link stops by a flag of its own: the session asks it while it
// waits for a connection that never completes, long before its timeout.
TEST(WdSession, StopCheckEndsAConnectAttempt)
{
    UnansweredListener unanswered;
    TWdSession client("127.0.0.1", unanswered.Port(), milliseconds(60000));
    std::atomic<bool> stop{false};
    client.SetStopCheck([&] { return stop.load(); });
    std::thread stopper([&] {
        std::this_thread::sleep_for(milliseconds(200));
        stop = true;
    });
    const auto start = Clock::now();
    EXPECT_FALSE(client.Connect());
    const auto took = Clock::now() - start;
    stopper.join();
    EXPECT_EQ(client.LastError(), TWdError::Cancelled) << client.ErrorText();
    EXPECT_LT(took, milliseconds(3000));
    EXPECT_FALSE(client.Connected());
}

// What the window's link takes over, over IPv4 and IPv6: a connected,
// non-blocking socket with TCP_NODELAY and keep-alive, which the session no
// longer closes.
TEST(WdSession, ReleaseHandsOverTheConnectedSocket)
{
    WdsimProcess v4;
    WdsimProcess v6({"--bind", "::1"});
    ASSERT_TRUE(v4.Ok() && v6.Ok());
    const struct {
        const char* host;
        uint16_t port;
    } servers[] = {{"127.0.0.1", v4.Port()}, {"::1", v6.Port()}};
    for (const auto& server : servers) {
        SCOPED_TRACE(server.host);
        TWdSession client(server.host, server.port, milliseconds(3000));
        EXPECT_EQ(client.Release(), -1);  // nothing to hand over yet
        ASSERT_TRUE(client.Connect()) << client.ErrorText();
        const int fd = client.Release();
        ASSERT_GE(fd, 0);
        EXPECT_FALSE(client.Connected());
        client.Close();  // closes nothing: the socket is the caller's now

        int on = 0;
        socklen_t len = sizeof on;
        ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len), 0);
        EXPECT_EQ(on, 1);
        on = 0;
        ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &len), 0);
        EXPECT_EQ(on, 1);
        EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);

        TWDGProtocol request = TWDGProtocol::GetInfoRequest();
        request.StoreCrc();
        ASSERT_EQ(send(fd, request.bytes, WDG_FRAME_SIZE, MSG_NOSIGNAL), static_cast<ssize_t>(WDG_FRAME_SIZE));
        TWDGProtocol reply;
        size_t got = 0;
        for (int pass = 0; pass < 100 && got < WDG_FRAME_SIZE; ++pass) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0)
                break;
            const ssize_t n = recv(fd, reply.bytes + got, WDG_FRAME_SIZE - got, 0);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        ASSERT_EQ(got, WDG_FRAME_SIZE);
        EXPECT_TRUE(reply.CrcValid());
        EXPECT_EQ(reply.Command(), cmdGetInfo);
        close(fd);
    }
}

}  // namespace
