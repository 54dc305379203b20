// `sentrova-cli history`: per watchdog and day, the resets, the times contact
// was lost and the minutes without it, and the times triggers stopped, summed
// from the event journal (rotated files included) as a table, CSV or JSON.
#ifndef SENTROVA_CLI_HISTORYCOMMAND_H
#define SENTROVA_CLI_HISTORYCOMMAND_H

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "Commands.h"
#include "History.h"

struct THistoryCommand {
    CLI::App* command = nullptr;
    std::vector<std::string> targets;  // empty: every watchdog the journal names
    int days = 7;
    std::string format = "text";
};

// The most days one run sums.
constexpr int HISTORY_DAYS_MAX = 3660;

// Declares the command on `app`.
void AddHistoryCommand(CLI::App& app, THistoryCommand& history);
bool HistoryCommandGiven(const THistoryCommand& history);
int RunHistory(const TGlobalOptions& options, const THistoryCommand& history);

// The output for `history` in "text", "csv" or "json" (what RunHistory prints).
std::string HistoryOutput(const THistory& history, const std::string& format);

#endif
