// The commands of sentrova-cli, one function each: resolve the target, ask
// the device on one session (one connection per command), print, and return
// the exit status.
#ifndef SENTROVA_CLI_COMMANDS_H
#define SENTROVA_CLI_COMMANDS_H

#include <cstdint>
#include <string>

// Exit statuses of every command but check (which uses TCheckState).
enum TExitStatus { exitOk = 0, exitFailed = 1, exitUsage = 2 };

struct TGlobalOptions {
    std::string config;          // --config; empty: the window's settings file
    double timeoutSeconds = 5;   // bounds each connect and each exchange
    std::string executablePath;  // of this program: `sentrova` lies beside it
};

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
    std::string format = "text";  // text, csv or json
    std::string output;  // empty: stdout
    bool clearAfter = false;
};

struct TCheckOptions {
    std::string warning;   // threshold ranges on the resets count; empty: none
    std::string critical;
    std::string stopResets = "warning";  // state while resets are stopped: ok, warning, critical
};

int RunList(const TGlobalOptions& options, bool json);
int RunStatus(const TGlobalOptions& options, const std::string& target, bool json);
int RunSet(const TGlobalOptions& options, const std::string& target, const TSetOptions& set);
int RunReset(const TGlobalOptions& options, const std::string& target, bool yes);
int RunClearCounters(const TGlobalOptions& options, const std::string& target, bool yes);
int RunLog(const TGlobalOptions& options, const std::string& target, const TLogOptions& log);
int RunClearLog(const TGlobalOptions& options, const std::string& target, bool yes);
// Prints exactly one line on stdout; returns a TCheckState.
int RunCheck(const TGlobalOptions& options, const std::string& target, const TCheckOptions& check);

// Prints "sentrova-cli: MESSAGE" on stderr.
void Complain(const std::string& message);

#endif
