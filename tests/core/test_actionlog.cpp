// The audit trail's lines: what a settings request sent, what the device
// holds otherwise, and the line as written and read back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "ActionLog.h"
#include "LinkTestSupport.h"

namespace {

// Each case builds a request from the same values and varies only the mask. SentSettings must list
// just the masked fields, and SettingsDifferences must compare only those with what the device
// holds.
TEST(ActionLog, SettingsSentAndNotHeldComeFromTheRequestsMask)
{
    TWDGStatus values;
    values.triggerTime = 654321;
    values.resetTime = 45000;
    values.beeping = 1;
    values.stopResets = 1;
    // Starting from a copy keeps resetTime equal on both sides, so reset_time is sent in some
    // cases but differs in none.
    TWDGStatus held = values;
    held.triggerTime = 600000;
    held.stopResets = 0;
    held.beeping = 7;  // any byte but 1 is "off"

    using Sent = std::vector<std::pair<std::string, uint64_t>>;
    const struct {
        const char* what;
        uint32_t mask;
        Sent sent;
        std::vector<std::string> differing;
    } cases[] = {
        {"one field", sfTriggerTime, {{"trigger_time", 654321}}, {"trigger_time"}},
        {"the same value held", sfResetTime, {{"reset_time", 45000}}, {}},
        {"switches", sfBeeping | sfStopResets, {{"beeping", 1}, {"stop_resets", 1}}, {"beeping", "stop_resets"}},
        {"actions are no settings", sfResetNow | sfClearCounters, {}, {}},
        {"all", sfTriggerTime | sfResetTime | sfBeeping | sfStopResets | sfResetNow,
         {{"trigger_time", 654321}, {"reset_time", 45000}, {"beeping", 1}, {"stop_resets", 1}},
         {"trigger_time", "beeping", "stop_resets"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TWDGProtocol request = TWDGProtocol::SettingsRequest(c.mask, values, true, true);
        EXPECT_EQ(SentSettings(request), c.sent);
        std::vector<std::string> differing;
        for (const TActionDifference& d : SettingsDifferences(request, held))
            differing.push_back(d.field);
        EXPECT_EQ(differing, c.differing);
    }
    // held also differs in beeping and stopResets, but the mask names only the trigger time, so
    // exactly one difference may come back. The size is asserted first because diffs[0] is read
    // next.
    const auto diffs = SettingsDifferences(TWDGProtocol::SettingsRequest(sfTriggerTime, values, false, false), held);
    ASSERT_EQ(diffs.size(), 1u);
    EXPECT_EQ(diffs[0].sent, 654321u);
    EXPECT_EQ(diffs[0].device, 600000u);
    EXPECT_TRUE(SentSettings(TWDGProtocol::ClearLogRequest()).empty());
}

TEST(ActionLog, LinesRoundTripAndAreWrittenWithWhoAndWhere)
{
    TActionRecord r;
    // The last three digits are milliseconds: 1700000000 s is 22:13:20 UTC, and the remaining 123
    // becomes the .123 in the time field.
    r.unixMs = 1700000000123;
    r.user = "ops";
    r.host = "desk";
    r.program = "sentrova-cli";
    // The quotes inside the name check that it is escaped in the JSON line.
    r.watchdog = "Rack \"4\"";
    r.address = "[::1]:4000";
    r.action = "set";
    r.sent = {{"trigger_time", 654321}, {"beeping", 0}};
    r.result = "not_applied";
    r.differences = {{"trigger_time", 654321, 600000}};
    const std::string line = TActionLog::ToLine(r);
    EXPECT_EQ(line, R"({"time":"2023-11-14T22:13:20.123Z","unix_ms":1700000000123,"user":"ops","host":"desk",)"
                    R"("program":"sentrova-cli","watchdog":"Rack \"4\"","address":"[::1]:4000","action":"set",)"
                    R"("sent":{"trigger_time":654321,"beeping":0},"result":"not_applied",)"
                    R"("differences":{"trigger_time":{"sent":654321,"device":600000}}})");
    TActionRecord back;
    ASSERT_TRUE(TActionLog::FromLine(line, back));
    // Writing the parsed record again and comparing the text covers all the fields at once.
    EXPECT_EQ(TActionLog::ToLine(back), line);

    // The line with only an action is valid JSON but is still refused, while the one accepted
    // below has a numeric unix_ms and no action.
    for (const char* bad : {"", "null", "[]", "{\"unix_ms\":\"x\"}", "{\"action\":\"reset\"}", "{broken"})
        EXPECT_FALSE(TActionLog::FromLine(bad, back)) << bad;
    // Fields of the wrong type read as empty rather than fail the line.
    ASSERT_TRUE(TActionLog::FromLine(R"({"unix_ms":5,"sent":{"a":"x","b":2},"differences":[1],"user":7})", back));
    // Only the entry with the text value is dropped; its neighbour b survives.
    EXPECT_EQ(back.sent, (std::vector<std::pair<std::string, uint64_t>>{{"b", 2}}));
    EXPECT_TRUE(back.differences.empty());
    EXPECT_EQ(back.user, "");

    TempDir dir;
    // The subdirectory does not exist yet, so Append has to create it.
    TActionLog log(dir.Path() + "/deeper");
    // User, host and time are left unset here; the line read back must carry them all the same.
    TActionRecord reset;
    reset.action = "reset";
    reset.result = "ok";
    ASSERT_TRUE(log.Append(reset)) << log.ErrorText();
    ASSERT_TRUE(TActionLog::FromLine(ReadAll(log.Path()), back));
    EXPECT_EQ(back.user, TActionLog::LoginName());
    EXPECT_EQ(back.host, TActionLog::HostName());
    // The bound is in milliseconds, so a time stored in seconds would fail.
    EXPECT_GT(back.unixMs, 1700000000000);
    EXPECT_EQ(log.Path(), dir.Path() + "/deeper/actions.jsonl");

    // log.Path() is a regular file by now, so no directory can be made beneath it, whatever rights
    // the test runs with.
    TActionLog blocked(log.Path() + "/below-a-file");
    EXPECT_FALSE(blocked.Append(reset));
    EXPECT_NE(blocked.ErrorText().find("below-a-file"), std::string::npos);
}

// Two programs append to one file; the first to find it full rotates it,
// and the other one follows to the new file instead of rotating again (which
// would move the new file over the old one and lose it).
TEST(LineFile, TwoWritersRotateOnce)
{
    TempDir dir;
    TLineFile a(dir.Path(), "shared.jsonl");
    TLineFile b(dir.Path(), "shared.jsonl");
    ASSERT_TRUE(a.Append("a1"));
    ASSERT_TRUE(b.Append("b1"));
    // Extending the file keeps its first six bytes and fills the rest with zeros, which is why
    // only the head of the rotated file is compared below.
    ASSERT_EQ(truncate(a.Path().c_str(), JOURNAL_ROTATE_BYTES), 0);  // full, without writing 16 MiB
    ASSERT_TRUE(a.Append("a2"));
    ASSERT_TRUE(b.Append("b2"));
    // Had b rotated again, a2 would have moved to the .1 file and only b2 would be left here.
    EXPECT_EQ(ReadAll(a.Path()), "a2\nb2\n");
    std::ifstream rotated(a.Path() + ".1", std::ios::binary);
    std::string head(6, '\0');
    rotated.read(&head[0], 6);
    EXPECT_EQ(head, "a1\nb1\n");
    EXPECT_EQ(TLineFile::ReadAll(a.Path()), (std::vector<std::string>{"a2", "b2"}));
}

}  // namespace
