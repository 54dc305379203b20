// What sentrova-server is told: its file (/etc/sentrova/server.yml, YAML)
// and the options that override it. Unknown keys are errors, so that a
// misspelt `state_dir` is said at start instead of polling into the wrong
// directory.
#ifndef SENTROVA_SERVER_CONFIG_H
#define SENTROVA_SERVER_CONFIG_H

#include <cstdint>
#include <string>
#include <vector>

#include "ServiceProgram.h"

constexpr const char* SERVER_CONFIG_DEFAULT = "/etc/sentrova/server.yml";
constexpr uint16_t SERVER_PORT_DEFAULT = 9754;

// Who a client is without a web config's users: nobody may change anything
// unless the file says so (`anonymous_role:`).
struct TServerConfig {
    std::string configPath;    // the file read; empty: none
    std::string settingsPath;  // the watchdog list (the window's settings file format)
    std::string stateDir;      // journal, audit trail, maintenances, schedules, lock
    std::string listenHost = "127.0.0.1";
    uint16_t listenPort = SERVER_PORT_DEFAULT;  // 0: any free port (tests)
    double periodSeconds = 10;                   // between two polls of a watchdog
    double timeoutSeconds = 2;                   // each connect and each exchange with a device
    std::string webConfigPath;                   // TLS, users, roles; empty: plain HTTP, anonymous
    std::string anonymousRole = "viewer";        // without users: the role every client has
    std::vector<std::string> hooks;              // programs run per event, as watch --exec runs one
    double stoppedAfterSeconds = 60;             // still triggers count before triggers_stopped
    std::string webRoot;                         // the browser page's files; empty: found by DefaultWebRoot
};

// Reads `path` into `config` (keys given there replace the defaults). False
// with `error` naming the file and the key for a file that cannot be read,
// YAML errors, unknown keys and values out of range. Relative paths in it
// are taken from the file's own directory.
bool ReadServerConfig(const std::string& path, TServerConfig& config, std::string& error);

using TServerParse = TCommandLine;

// The command line over the file: --config FILE first (default
// SERVER_CONFIG_DEFAULT, which may be missing when not named), then
// --settings, --state-dir, --listen, --period, --web-config, --web-root. On Help and
// Version `message` is the text to print; on Error it says what is wrong.
TServerParse ParseServerCommandLine(int argc, char** argv, TServerConfig& config, std::string& message);

#endif
