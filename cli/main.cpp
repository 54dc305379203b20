// sentrova-cli: read and change watchdogs from the shell, save their reset
// logs, and check them from a monitoring system. The command line is read
// here; each family of commands declares itself (Add…Command) and runs in
// its own file.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <wx/init.h>
#include <wx/stdpaths.h>

#include "Commands.h"
#include "HistoryCommand.h"
#include "Journal.h"
#include "JournalCommand.h"
#include "ListCommands.h"
#include "Maintenance.h"
#include "ServerCommands.h"
#include "Program.h"
#include "SentrovaVersion.h"
#include "UsageErrors.h"
#include "Watch.h"
#include "platform/System.h"

namespace {

const char* const kFooter =
    "TARGET is the name of a watchdog in the settings file (exact match) or HOST:PORT\n"
    "([V6ADDR]:PORT for IPv6). Exit status: 0 success, 1 the device, the network or the\n"
    "settings file failed, 2 bad usage; check: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.\n"
    "--config FILE and --timeout SECONDS may also follow the command.";

// `status` unless the text printed on `out` was lost (a full disk, a closed pipe).
int PrintedTo(std::ostream& out, int status)
{
    out.flush();
    if (out.fail()) {
        Complain("cannot write the output");
        return exitFailed;
    }
    return status;
}

void AddGlobalOptions(CLI::App& app, TGlobalOptions& global)
{
    app.footer(kFooter);
    app.failure_message(UsageFailureMessage);
    app.set_version_flag("--version", std::string("sentrova-cli ") + SENTROVA_VERSION);
    app.require_subcommand(1);
    app.fallthrough();
    app.add_option("--config", global.config,
                   "Settings file to read (default: the one the window uses, of the `sentrova` beside this program)")
        ->type_name("FILE");
    app.add_option("--timeout", global.timeoutSeconds,
                   "Seconds each connect and each request/reply may take (0.1-3600)")
        ->check(CLI::Range(0.1, 3600.0).description(""))
        ->default_val(5)
        ->type_name("SECONDS");
    app.add_option("--server", global.server,
                   "Ask a sentrova-server at URL instead (list, status, journal, history, maintenance)")
        ->envname("SENTROVA_SERVER")
        ->type_name("URL");
    app.add_option("--user", global.serverUser, "The server's user (default SENTROVA_USER); the password comes "
                                                "from --password-file or SENTROVA_PASSWORD")
        ->type_name("NAME");
    app.add_option("--password-file", global.passwordFile, "File whose first line is the server user's password")
        ->type_name("FILE");
    app.add_option("--server-ca", global.serverCa, "CA certificate of the server's TLS certificate")
        ->type_name("FILE");
}

// What a command line CLI11 could not take gives: the given command's own
// answer where it has one, else a complaint and exitUsage.
int BadUsage(CLI::App& app, const TCommandTable& commands, const CLI::ParseError& e)
{
    const TCommandTable::Entry* given = commands.Given();
    if (given != nullptr && given->usageError)
        return given->usageError(UsageErrorText(app, e));
    app.exit(e);  // through UsageFailureMessage
    return exitUsage;
}

}  // namespace

int main(int argc, char** systemArgv)
{
    SetJournalSource("sentrova-cli");
    wxInitializer wx(argc, systemArgv);
    // Names of files and watchdogs in UTF-8, whatever the system's code page.
    std::vector<std::string> args = platform::ProgramArguments(argc, systemArgv);
    std::vector<char*> argvUtf8;
    for (std::string& a : args)
        argvUtf8.push_back(a.data());
    argvUtf8.push_back(nullptr);
    char** argv = argvUtf8.data();
    if (!wx.IsOk()) {
        Complain("cannot initialise wxWidgets");
        return exitFailed;
    }

    TGlobalOptions global;
    global.executablePath = wxStandardPaths::Get().GetExecutablePath().utf8_string();
    CLI::App app("Reads and changes Sentrova watchdogs from the shell.", "sentrova-cli");
    AddGlobalOptions(app, global);
    // In the order --help lists them.
    TCommandTable commands;
    AddShowCommands(app, commands);
    AddChangeCommands(app, commands);
    AddLogCommands(app, commands);
    AddCheckCommand(app, commands);
    AddListCommands(app, commands);
    AddWatchCommand(app, commands);
    AddJournalCommand(app, commands);

    TMaintenanceCommand maintenance;
    argc = AddMaintenanceCommand(app, maintenance, argc, argv);
    commands.Add(maintenance.command,
                 [&maintenance](const TGlobalOptions& o) { return RunMaintenanceCommand(o, maintenance); });

    THistoryCommand history;
    AddHistoryCommand(app, history);
    commands.Add(history.command, [&history](const TGlobalOptions& o) { return RunHistory(o, history); });

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return PrintedTo(std::cout, app.exit(e));
    } catch (const CLI::CallForAllHelp& e) {
        return PrintedTo(std::cout, app.exit(e));
    } catch (const CLI::CallForVersion& e) {
        return PrintedTo(std::cout, app.exit(e));
    } catch (const CLI::ParseError& e) {
        return BadUsage(app, commands, e);
    }

    const TCommandTable::Entry* given = commands.Given();
    if (given != nullptr && !global.server.empty() && !ServerCommand(given->command->get_name())) {
        Complain(given->command->get_name() + " talks to the devices itself; with --server (or SENTROVA_SERVER) "
                 "only list, status, journal, history and maintenance run, through the server");
        return exitUsage;
    }
    const int rc = given != nullptr ? given->run(global) : exitUsage;
    // Output that did not reach its file or pipe is a failure, not a success.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        Complain("cannot write the output");
        return given != nullptr ? given->outputLost : exitFailed;
    }
    return rc;
}
