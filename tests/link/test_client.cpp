// The session against wdsim: decoded values, masked settings, log entries on
// one connection, its one outcome type, and every way a server can fail it,
// each bounded in time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <thread>

#include "LinkTestSupport.h"
#include "WdSession.h"
#include "WdsimProcess.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(ParseHostPort, Forms)
{
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        uint16_t port;
    } cases[] = {
        {"127.0.0.1:4000", true, "127.0.0.1", 4000},
        {"wd.example:1", true, "wd.example", 1},
        {"[::1]:65535", true, "::1", 65535},
        {"::1:4000", false, "", 0},
        {"host", false, "", 0},
        {"host:", false, "", 0},
        {":4000", false, "", 0},
        {"host:0", false, "", 0},
        {"host:65536", false, "", 0},
        {"host:+80", false, "", 0},
        {"[::1]4000", false, "", 0},
    };
    for (const Case& c : cases) {
        std::string host = "unchanged";
        uint16_t port = 7;
        EXPECT_EQ(ParseHostPort(c.text, host, port), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        } else {
            EXPECT_EQ(host, "unchanged") << c.text;
        }
    }
}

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
    UnansweredListener unanswered;
    ASSERT_TRUE(silent.Ok() && badCrc.Ok() && unknown.Ok());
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
        {"bad crc", "127.0.0.1", badCrc.Port(), TWdError::BadReply, " invalid frame(s))"},
        {"unknown command", "127.0.0.1", unknown.Port(), TWdError::BadReply},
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

}  // namespace
