// When a maintenance asked of the server runs: now or at a time, for a
// duration or until a time, once or again every day or on given weekdays.
// The texts of the API and of `sentrova-cli maintenance --server`, read
// here, and the next start of a recurring one, on the local calendar (a
// daily 02:00 stays 02:00 across a change of the clocks).
#ifndef SENTROVA_SERVER_SCHEDULE_H
#define SENTROVA_SERVER_SCHEDULE_H

#include <cstdint>
#include <string>
#include <vector>

// "2027-01-03T14:30", "2027-01-03T14:30:05", "2027-01-03 14:30", with
// ".sss", "Z" or "+01:00" after it, or a time of day "14:30" / "14:30:05"
// (the next such local time after `nowUnixMs`). Without a zone: local time.
bool ParseWhen(const std::string& text, int64_t nowUnixMs, int64_t& unixMs, std::string& error);

struct TRepeat {
    enum class Kind { Once, Daily, Weekly };
    Kind kind = Kind::Once;
    unsigned days = 0;  // Weekly: bit 0 Sunday ... bit 6 Saturday
};

// "daily", "weekly:mon,thu" (sun mon tue wed thu fri sat); "" is once.
bool ParseRepeat(const std::string& text, TRepeat& repeat, std::string& error);
// Back to the text ParseRepeat takes ("" for once).
std::string RepeatText(const TRepeat& repeat);

// The first start of `repeat` at the local time of day of `firstUnixMs` that
// is after `afterUnixMs`, on or after the day of `firstUnixMs`; for Once,
// `firstUnixMs` itself. 0 when there is none (Once in the past).
int64_t NextStart(int64_t firstUnixMs, const TRepeat& repeat, int64_t afterUnixMs);

#endif
