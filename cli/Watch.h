// `sentrova-cli watch`: watches the fleet (TFleet) without a window, as the
// Overview does, prints each event, appends it to the event journal and
// runs a program for it.
#ifndef SENTROVA_CLI_WATCH_H
#define SENTROVA_CLI_WATCH_H

#include <sys/types.h>

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "Config.h"
#include "Fleet.h"
#include "HookQueue.h"
#include "HookRunner.h"
#include "Journal.h"
#include "Program.h"

struct TWatchOptions {
    std::vector<std::string> targets;  // empty: every watchdog of the list
    bool json = false;                 // the journal's JSON object per line
    double periodSeconds = PERIOD_DEFAULT;
    std::string exec;                  // program run per event; empty: none
    double stoppedAfterSeconds = 60;   // still triggers count before triggers_stopped
    unsigned lostAfter = LOST_AFTER_DEFAULT;      // failed polls in a row before contact_lost
    size_t execParallel = HOOK_PARALLEL_DEFAULT;  // runs of --exec at once
    bool testEvent = false;            // run --exec once on a test event, then end
};

// The kind of the event --test-event hands the program.
constexpr const char* WATCH_TEST_EVENT = HOOK_TEST_EVENT;

// A run of --exec is killed (its whole process group) after this long.
constexpr int WATCH_EXEC_TIMEOUT_MS = HOOK_RUN_TIMEOUT_MS;

// One event as a line of text (with its newline):
// "2026-12-16T08:30:00.123Z Rack 4 (10.0.0.4:4000) resets_rose: Resets rose from 5 to 6".
std::string WatchEventText(const TJournalEntry& entry);

// --test-event: runs --exec once on a test event of TARGET (or of the list's
// first watchdog), prints its output and exit status; exit 0 when it exited
// with 0, 1 when not, 2 for bad usage.
int RunTestEvent(const TGlobalOptions& options, const TWatchOptions& watch);

// Runs until SIGTERM or SIGINT (exit 0), or until the output cannot be
// written (exit 1); bad usage exits 2 before anything is polled.
int RunWatch(const TGlobalOptions& options, const TWatchOptions& watch);

// Declares watch on `app` and its run in `commands`.
void AddWatchCommand(CLI::App& app, TCommandTable& commands);

#endif
