// A duration as an operator types it: "90" (seconds), "90s", "30m", "1h30m",
// "1d12h". Numbers of at most nine digits, each followed by its unit, the
// units largest first and each at most once; a bare number stands alone.
// Each program says which units it takes, how long is too long and how it
// words a refusal.
#ifndef SENTROVA_DURATION_H
#define SENTROVA_DURATION_H

#include <cstdint>
#include <string>

struct TDurationRule {
    const char* units;    // the letters taken, largest first, from "dhms"
    int64_t mostSeconds;  // refused as soon as the sum passes it
    // The refusals, after the text in quotes: "\"1x\" is no duration: give
    // <forms>", "\"9d\" <tooLong>", "\"0\": <tooShort>".
    std::string forms;
    std::string tooLong;
    std::string tooShort;
};

// False with `error` for anything `rule` does not take; `seconds` is set
// only on success, and `error` cleared.
bool ParseDurationText(const std::string& text, const TDurationRule& rule, int64_t& seconds, std::string& error);

#endif
