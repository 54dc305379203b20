// `sentrova-cli journal`: the event journal or the audit trail of operator
// actions, filtered by time and watchdog, newest last.
#ifndef SENTROVA_CLI_JOURNALCOMMAND_H
#define SENTROVA_CLI_JOURNALCOMMAND_H

#include <cstdint>
#include <string>

#include <CLI/CLI.hpp>

#include "Program.h"

struct TJournalOptions {
    bool actions = false;  // the audit trail instead of the events
    std::string since;     // empty: everything kept
    std::string watchdog;  // empty: every watchdog; else a name or HOST:PORT
    bool json = false;     // the lines as stored
};

// A --since text as wall-clock milliseconds: "30s", "15m", "2h", "7d" back
// from `nowMs`; "YYYY-MM-DD", "YYYY-MM-DD HH:MM[:SS]" (local time, also with
// a T); or "YYYY-MM-DDTHH:MM[:SS]Z" (UTC). False for anything else.
bool ParseSince(const std::string& text, int64_t nowMs, int64_t& unixMs);

int RunJournal(const TGlobalOptions& options, const TJournalOptions& journal);

// Declares journal on `app` and its run in `commands`.
void AddJournalCommand(CLI::App& app, TCommandTable& commands);

#endif
