// A watchdog's status and reset-log entries as people and scripts read them:
// the window's captions and line formats, JSON objects with stable snake_case
// keys, and CSV. Shared by every program that prints or serves them.
#ifndef SENTROVA_STATUSFORMAT_H
#define SENTROVA_STATUSFORMAT_H

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "DeviceText.h"
#include "GlobalData.h"
#include "WdTarget.h"

// UTF-8 text (DeviceText's) for a terminal or a one-line report: control
// characters, C0 (U+0000-U+001F, U+007F) and C1 (U+0080-U+009F), become '?'.
std::string PrintableText(const std::string& utf8);

// "93784 s: 0 y 0 m 1 d, 2 h 3 m 4 s", the window's run-time text.
std::string RunTimeText(uint32_t seconds);
// Its split part alone, "0 y 0 m 1 d, 2 h 3 m 4 s", where a table column has
// no room for the raw seconds.
std::string RunTimeSplitText(uint32_t seconds);
// "0 entries", "1 entry", "2 entries".
std::string LogEntriesText(uint32_t count);

// The status with the window's captions, one "Caption: value" line each,
// values aligned, ending in a newline.
std::string StatusText(const TWdTarget& target, const TWDGStatus& status);

// Keys: name, address, port, comm_port, run_time (s), resets, triggers,
// trigger_time, last_trigger_time (ms), reset_time, beeping, stop_resets,
// log_entries. Times are the device's numbers, passed through unchanged.
nlohmann::ordered_json StatusToJson(const TWdTarget& target, const TWDGStatus& status);

// The window's log line: "0003: Cntr 0012, Run Time      3600 s at 01/01/2000 13:04:05".
std::string LogLineText(const TWDLogItemClient& item);
// The entry's date and time as ISO 8601 without zone: "2026-12-14T14:23:16"
// (the device counts day and month from 0 and years from 2000).
std::string LogEntryIsoDate(const TWDLogItemClient& item);
// CSV: header "entry,counter,run_time,date" and one row per entry.
std::string LogCsvHeader();
std::string LogCsvRow(const TWDLogItemClient& item);
// Keys: entry, counter, run_time (s), date (as in the CSV).
nlohmann::ordered_json LogEntryToJson(const TWDLogItemClient& item);

#endif
