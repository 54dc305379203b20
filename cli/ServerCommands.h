// `sentrova-cli --server URL` (or SENTROVA_SERVER): list, status, journal,
// history and maintenance asked of a sentrova-server instead of the devices
// and the local journal, over its HTTP API (libcurl). The user comes from
// --user or SENTROVA_USER, the password from the file --password-file (or
// SENTROVA_PASSWORD_FILE) names, or from SENTROVA_PASSWORD; never from the
// command line, where `ps` would show it.
#ifndef SENTROVA_CLI_SERVERCOMMANDS_H
#define SENTROVA_CLI_SERVERCOMMANDS_H

#include <string>
#include <vector>

#include "JournalCommand.h"
#include "Program.h"

// The commands a server runs; every other one with --server is bad usage.
bool ServerCommand(const std::string& name);

int RunListViaServer(const TGlobalOptions& options, bool json);
int RunStatusViaServer(const TGlobalOptions& options, const std::string& target, bool json);
int RunJournalViaServer(const TGlobalOptions& options, const TJournalOptions& journal);
int RunHistoryViaServer(const TGlobalOptions& options, const std::vector<std::string>& targets, int days,
                        const std::string& format);

struct TServerMaintenance {
    std::vector<std::string> targets;
    std::string duration;  // --for
    std::string until;     // --until
    std::string at;        // --at
    std::string every;     // --every
    std::string reason;
    bool list = false;     // --list
    std::string end;       // --end ID
};
int RunMaintenanceViaServer(const TGlobalOptions& options, const TServerMaintenance& maintenance);

#endif
