/*
 * Reads a typed duration from left to right as number and unit pairs, adds them up in seconds and
 * refuses at the first thing the caller's rule does not take.
 */
#include "Duration.h"

#include <cstring>

namespace {

int64_t UnitSeconds(char unit)
{
    switch (unit) {
    case 'd':
        return 86400;
    case 'h':
        return 3600;
    case 'm':
        return 60;
    default:
        return 1;
    }
}

}  // namespace

bool ParseDurationText(const std::string& text, const TDurationRule& rule, int64_t& seconds, std::string& error)
{
    // The general refusal is worded up front for the early returns; only the too long and too
    // short cases replace it.
    error = "\"" + text + "\" is no duration: give " + rule.forms;
    if (text.empty())
        return false;
    int64_t total = 0;
    size_t at = 0;
    size_t next = 0;  // units before this one are used up
    while (at < text.size()) {
        const size_t digits = text.find_first_not_of("0123456789", at);
        const size_t end = digits == std::string::npos ? text.size() : digits;
        // Nine digits at most keep stoll in range and the product with 86400 far inside int64_t.
        if (end == at || end - at > 9)
            return false;
        const int64_t number = std::stoll(text.substr(at, end - at));
        int64_t factor = 1;
        if (end == text.size()) {
            if (next > 0)
                return false;  // "1h30" is ambiguous
        } else {
            // strchr would find the terminator of the unit list, so a NUL inside the text is ruled
            // out first.
            const char* found = text[end] == '\0' ? nullptr : std::strchr(rule.units, text[end]);
            if (found == nullptr)
                return false;
            const size_t unit = static_cast<size_t>(found - rule.units);
            if (unit < next)
                return false;
            // With units "dhms", "1h30m" finds h at 1 and m at 2; "30m1h" leaves 3 here, so h is
            // refused.
            next = unit + 1;
            factor = UnitSeconds(text[end]);
        }
        total += number * factor;
        if (total > rule.mostSeconds) {
            error = "\"" + text + "\" " + rule.tooLong;
            return false;
        }
        at = end == text.size() ? end : end + 1;
    }
    if (total <= 0) {
        error = "\"" + text + "\": " + rule.tooShort;
        return false;
    }
    seconds = total;
    error.clear();
    return true;
}
