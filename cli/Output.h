// What the command line prints beyond the shared status and log formats:
// the monitoring check line, the watchdog list, and the settings a device
// did not take.
#ifndef SENTROVA_CLI_OUTPUT_H
#define SENTROVA_CLI_OUTPUT_H

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "GlobalData.h"
#include "WdFrame.h"
#include "Thresholds.h"
#include "WdTarget.h"

// "WATCHDOG OK - NAME: resets 3, triggers 1234, stop resets off | resets=3c;W;C
// triggers=1234c log_entries=3 run_time=93784s" and a newline.
std::string CheckLine(TCheckState state, const std::string& name, const TWDGStatus& status,
                      const TThresholdRange& warning, const TThresholdRange& critical);

// What a check line says beyond the status.
struct TCheckLineExtra {
    std::string before;      // in front of the name: "in maintenance until 14:30 (...)"
    bool window = false;     // -w/-c applied to the resets within a window:
    uint64_t windowResets = 0;
    std::string windowText;  // "24h"
    std::string source;      // "device's reset log", "journal"
    std::string note;        // more about the source, or empty
};
// The same line, with the thresholds on resets_within when there is a window:
// "WATCHDOG WARNING - NAME: 2 resets within 24h (device's reset log), resets 57,
// ... | resets=57c triggers=... run_time=...s resets_within=2;1;5".
std::string CheckLine(TCheckState state, const std::string& name, const TWDGStatus& status,
                      const TThresholdRange& warning, const TThresholdRange& critical, const TCheckLineExtra& extra);
// "WATCHDOG UNKNOWN - NAME: REASON", or without the name when there is none.
std::string CheckUnknownLine(const std::string& name, const std::string& reason);
// "WATCHDOG STATE - [BEFORE: ]NAME: REASON": a watchdog that did not answer.
std::string CheckDownLine(TCheckState state, const std::string& before, const std::string& name,
                          const std::string& reason);

// A CSV field, quoted when it has to be: for a comma, a quote, a line end, or
// blanks at either end (which a reader would trim). A text a spreadsheet
// would run as a formula (beginning with = + - @) gets a leading apostrophe,
// as does one that already begins with apostrophes before such a character,
// so that CsvCellText gives every text back exactly.
std::string CsvField(const std::string& text);
// The text of a cell CsvField wrote: one leading apostrophe of a neutralised
// formula taken off.
std::string CsvCellText(const std::string& cell);

// The format of what --output FILE writes: --format's (`given`) when it was
// given, else the one FILE's extension names (.csv: csv, .json: json), else
// `fallback`. False with `error` when --format contradicts the extension
// (a JSON format for .json, csv for .csv; other extensions take any).
bool OutputFormat(const std::string& given, const std::string& output, const std::string& fallback,
                  std::string& format, std::string& error);

// "Demo watchdog (127.0.0.1:47053)", or the HOST:PORT alone when it was given.
std::string StatusLineWho(const TWdTarget& target);
// The status on one line: who, then "resets 5, triggers 1003, last trigger
// 579 ms, run time 36993909 s, trigger time 600000, reset time 900000,
// beeping on, stop resets off, log 5 entries, comm port COM1".
std::string StatusLine(const TWdTarget& target, const TWDGStatus& status);

// "Settings file: PATH" and a table of name, address and port.
std::string WatchdogListText(const TWdListFile& list);
nlohmann::ordered_json WatchdogListJson(const TWdListFile& list);

// One settings field of `set`: its JSON key and the value sent.
struct TSettingField {
    const char* key;  // "trigger_time", "reset_time", "beeping", "stop_resets"
    uint32_t mask;    // its TWDGSettingsField bit
    uint32_t sent;
};
// "trigger_time: 900000", "beeping: off": a field as sent.
std::string FieldText(const TSettingField& field);
// "trigger_time: sent 900000, device has 45000": a field the device did not take.
std::string FieldDifferenceText(const TSettingDifference& difference);

#endif
