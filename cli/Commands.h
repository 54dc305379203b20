// The commands of sentrova-cli on the watchdog list and on one watchdog, one
// function each: resolve the target, ask the device on one session (one
// connection per command), print, and return the exit status. The Add…
// functions declare them on the command line, family by family.
#ifndef SENTROVA_CLI_COMMANDS_H
#define SENTROVA_CLI_COMMANDS_H

#include <cstdint>
#include <string>
#include <vector>

#include "Program.h"

struct TSetOptions {
    bool hasTriggerTime = false;
    uint32_t triggerTime = 0;
    bool hasResetTime = false;
    uint32_t resetTime = 0;
    std::string beeping;     // "", "on" or "off"
    std::string stopResets;  // "", "on" or "off"
};

struct TLogOptions {
    uint32_t from = 1;  // 1-based first entry
    std::string format;  // text, csv or json; empty: from --output's extension, else text
    std::string output;  // empty: stdout
    bool clearAfter = false;
};

struct TCheckOptions {
    std::string warning;   // threshold ranges on the resets count; empty: none
    std::string critical;
    std::string stopResets = "warning";  // state while resets are stopped: ok, warning, critical
    std::string resetsWithin;            // window for -w/-c ("24h"); empty: the lifetime resets count
    std::string down = "unknown";        // state when the watchdog does not answer: critical, warning, unknown
    std::string maintenance = "ok";      // state while a maintenance covers it: ok, warning
    std::string maintenanceDir;          // the maintenance records; empty: the user's own
};

int RunList(const TGlobalOptions& options, bool json);
// One TARGET: the status block (or one JSON object). Several, or none (every
// watchdog of the settings file): one line (or one compact JSON object) per
// watchdog, in the order given, read at once on a few connections.
int RunStatus(const TGlobalOptions& options, const std::vector<std::string>& targets, bool json);
int RunSet(const TGlobalOptions& options, const std::string& target, const TSetOptions& set);
int RunReset(const TGlobalOptions& options, const std::string& target, bool yes);
int RunClearCounters(const TGlobalOptions& options, const std::string& target, bool yes);
int RunLog(const TGlobalOptions& options, const std::string& target, const TLogOptions& log);
int RunClearLog(const TGlobalOptions& options, const std::string& target, bool yes);
// Prints exactly one line on stdout; returns a TCheckState.
int RunCheck(const TGlobalOptions& options, const std::string& target, const TCheckOptions& check);

// list and status.
void AddShowCommands(CLI::App& app, TCommandTable& commands);
// set, reset and clear-counters.
void AddChangeCommands(CLI::App& app, TCommandTable& commands);
// log and clear-log.
void AddLogCommands(CLI::App& app, TCommandTable& commands);
// check, whose every outcome is one line on stdout and a TCheckState.
void AddCheckCommand(CLI::App& app, TCommandTable& commands);

#endif
