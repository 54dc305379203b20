// Typed durations: one grammar, taken with the units and the limit of a
// maintenance (hours, minutes, seconds; a week) and of check's window (days
// too; a year and a day).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Duration.h"
#include "MaintenanceRecord.h"

namespace {

// The refusals are told apart by these words.
const TDurationRule kMaintenance{"hms", 7 * 86400, "F", "L", "Z"};
// Both limits are inclusive: 366 days is 31622400 seconds, and the table below takes "366d" while
// it refuses "367d".
const TDurationRule kWindow{"dhms", 366 * 86400, "F", "L", "Z"};

// What a text came to: its seconds, or the refusal's kind.
std::string Outcome(const std::string& text, const TDurationRule& rule)
{
    // No text in these tests comes to minus seven seconds, so a value still at -7 after a refusal
    // shows that the parser left the caller's variable alone.
    int64_t seconds = -7;
    std::string error;
    // A success that also fills the error returns a text that matches no expected cell, so the row
    // fails and prints the stray message.
    if (ParseDurationText(text, rule, seconds, error))
        return error.empty() ? std::to_string(seconds) : "ok with an error: " + error;
    if (seconds != -7)
        return "refused but set";
    // The whole message is compared, quotes and wording included, so a changed layout ends in the
    // last return, where the failure shows the text that really came.
    if (error == "\"" + text + "\" is no duration: give F")
        return "malformed";
    if (error == "\"" + text + "\" L")
        return "too long";
    if (error == "\"" + text + "\": Z")
        return "zero";
    return "unknown error: " + error;
}

}  // namespace

TEST(Duration, FormsUnderBothRules)
{
    // Each row gives one text and its outcome under either rule. "169h" is 608400 s: over the
    // week's 604800, yet far below the window's 366 days. "2d" is malformed for a maintenance
    // because its units lack d, however short the time.
    const struct {
        const char* text;
        const char* maintenance;
        const char* window;
    } cases[] = {
        {"90", "90", "90"},
        {"90s", "90", "90"},
        {"30m", "1800", "1800"},
        {"1h30m", "5400", "5400"},
        {"1h30m15s", "5415", "5415"},
        {"1h15s", "3615", "3615"},
        {"0090m", "5400", "5400"},
        {"168h", "604800", "604800"},
        {"169h", "too long", "608400"},
        {"604801", "too long", "604801"},
        {"2d", "malformed", "172800"},
        {"1d12h", "malformed", "129600"},
        {"366d", "malformed", "31622400"},
        {"367d", "malformed", "too long"},
        {"9000h1x", "too long", "too long"},  // the limit is said before what follows
        {"1h1d", "malformed", "malformed"},
        {"", "malformed", "malformed"},
        {"0", "zero", "zero"},
        {"0h0m", "zero", "zero"},
        {"0d", "malformed", "zero"},
        {"1h30", "malformed", "malformed"},
        {"30m1h", "malformed", "malformed"},
        {"1h1h", "malformed", "malformed"},
        {"1.5h", "malformed", "malformed"},
        {"-5", "malformed", "malformed"},
        {"5 m", "malformed", "malformed"},
        {"h", "malformed", "malformed"},
        {"1x", "malformed", "malformed"},
        {"1H", "malformed", "malformed"},
        {"10m ", "malformed", "malformed"},
        {"9999999999s", "malformed", "malformed"},
    };
    for (const auto& c : cases) {
        // The trace puts the text into a failure's output, as the outcome alone would not tell
        // which row failed.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Outcome(c.text, kMaintenance), c.maintenance);
        EXPECT_EQ(Outcome(c.text, kWindow), c.window);
    }
}

TEST(Duration, ANulInTheTextIsNoUnit)
{
    // The length has to be given: built from the literal alone the string would end at the NUL and
    // be "1", a valid second.
    const std::string text("1\0s", 3);
    EXPECT_EQ(Outcome(text, kMaintenance), "malformed");
    EXPECT_EQ(Outcome(text, kWindow), "malformed");
}

// A maintenance's own words for each refusal.
TEST(Duration, MaintenanceWords)
{
    int64_t seconds = 0;
    std::string error;
    ASSERT_TRUE(ParseDuration("1h30m", seconds, error));
    EXPECT_EQ(seconds, 5400);
    EXPECT_FALSE(ParseDuration("2d", seconds, error));
    EXPECT_EQ(error, "\"2d\" is no duration: give seconds (90) or hours, minutes and seconds (90s, 30m, 2h, 1h30m)");
    // 169 h is one hour over the limit, which the message spells in hours and minutes rather than
    // as 604800 seconds.
    EXPECT_FALSE(ParseDuration("169h", seconds, error));
    EXPECT_EQ(error, "\"169h\" is longer than a maintenance may last (168 h 0 m); to stop resets for longer use set "
                     "--stop-resets on");
    EXPECT_FALSE(ParseDuration("0s", seconds, error));
    EXPECT_EQ(error, "\"0s\": a maintenance lasts at least 1 s");
}
