// `sentrova-cli maintenance`: stops the resets of watchdogs for a time or for
// as long as a command runs, and turns them back when it ends, whatever ends
// it (the time, the command, a signal). The work itself is the core's
// (Maintenance); this drives it from the shell.
#ifndef SENTROVA_CLI_MAINTENANCE_H
#define SENTROVA_CLI_MAINTENANCE_H

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "Commands.h"

struct TMaintenanceCommand {
    CLI::App* command = nullptr;
    std::vector<std::string> targets;
    std::string duration;              // --for; empty: until the command ends
    std::string reason;                // --reason
    bool commandGiven = false;         // "--" was given
    std::vector<std::string> run;      // the command after "--"
    // Through a server only (--server): the end as a time, a later start,
    // a repetition; the server's maintenances listed, or one ended.
    std::string until;
    std::string at;
    std::string every;
    bool list = false;
    std::string end;
};

// Each watchdog's status is read this often during a maintenance: one whose
// resets someone else turned back on is theirs from then on.
constexpr int MAINTENANCE_CHECK_SECONDS = 60;

// Declares the command on `app` and takes the command after "--" out of the
// arguments (CLI11 would count its words as targets). Returns the argument
// count to parse.
int AddMaintenanceCommand(CLI::App& app, TMaintenanceCommand& maintenance, int argc, char** argv);
bool MaintenanceCommandGiven(const TMaintenanceCommand& maintenance);
// Exit status: the command's own, 0 after the duration, 128+N after signal N;
// 1 when a watchdog did not take the stop or could not be turned back; 2 bad usage.
int RunMaintenanceCommand(const TGlobalOptions& options, const TMaintenanceCommand& maintenance);

#endif
