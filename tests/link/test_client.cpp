// The short-lived client against wdsim: decoded values, masked settings,
// log entries, and every way a server can fail it, each bounded in time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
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

TEST(WdClient, StatusSettingsAndLog)
{
    WdsimProcess sim({"--log-entries", "3", "--comm-port", "ttyS4"});
    ASSERT_TRUE(sim.Ok());
    TWdSession client("127.0.0.1", sim.Port(), milliseconds(3000));
    TWDGStatus s;
    ASSERT_TRUE(client.GetStatus(s)) << client.ErrorText();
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
}

TEST(WdClient, FailuresAreBoundedAndNamed)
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
    } cases[] = {
        {"refused", "127.0.0.1", refusing.Port(), TWdError::Refused},
        {"silent", "127.0.0.1", silent.Port(), TWdError::Timeout},
        {"bad crc", "127.0.0.1", badCrc.Port(), TWdError::BadReply},
        {"unknown command", "127.0.0.1", unknown.Port(), TWdError::BadReply},
        {"connect never completes", "127.0.0.1", unanswered.Port(), TWdError::Timeout},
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
    }
}

TEST(WdClient, DeadlineAndCancelEndAWait)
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
