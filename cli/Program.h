// What every command of sentrova-cli shares: the options given before the
// command, the exit statuses, how a complaint reaches stderr, and the table
// of commands that each family's Add…Command fills and main runs.
#ifndef SENTROVA_CLI_PROGRAM_H
#define SENTROVA_CLI_PROGRAM_H

#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

// Exit statuses of every command but check (which uses TCheckState).
enum TExitStatus { exitOk = 0, exitFailed = 1, exitUsage = 2 };

struct TGlobalOptions {
    std::string config;          // --config; empty: the window's settings file
    double timeoutSeconds = 5;   // bounds each connect and each exchange
    std::string executablePath;  // of this program: `sentrova` lies beside it
    std::string server;          // --server or SENTROVA_SERVER: a sentrova-server's URL; empty: none
    std::string serverUser;      // --user; empty: SENTROVA_USER
    std::string passwordFile;    // --password-file; empty: SENTROVA_PASSWORD_FILE
    std::string serverCa;        // --server-ca: the CA of the server's certificate
};

// Prints "sentrova-cli: MESSAGE" on stderr.
void Complain(const std::string& message);
// Writes `text` to stdout as it is; main checks that it all arrived.
void Out(const std::string& text);

// The commands declared on the command line, each with how it runs.
class TCommandTable {
public:
    using Run = std::function<int(const TGlobalOptions& options)>;
    // For a command whose every outcome must be one line on stdout (check):
    // what a command line it cannot use prints, and its exit status.
    using UsageError = std::function<int(const std::string& error)>;

    // `outputLost`: the exit status when what the command printed did not
    // reach stdout.
    void Add(CLI::App* command, Run run, UsageError usageError = nullptr, int outputLost = exitFailed);

    // The command given on the command line; null when none was.
    struct Entry {
        CLI::App* command;
        Run run;
        UsageError usageError;
        int outputLost;
    };
    const Entry* Given() const;

private:
    std::vector<Entry> entries;
};

#endif
