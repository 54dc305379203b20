// sentrova-cli: read and change watchdogs from the shell, save their reset
// logs, and check them from a monitoring system. The command line is read
// here; the commands live in Commands.
#include <cstdio>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>
#include <wx/init.h>
#include <wx/stdpaths.h>

#include "Commands.h"
#include "HistoryCommand.h"
#include "ListCommands.h"
#include "JournalCommand.h"
#include "SentrovaVersion.h"
#include "Thresholds.h"
#include "Watch.h"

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

}  // namespace

int main(int argc, char** argv)
{
    wxInitializer wx(argc, argv);
    if (!wx.IsOk()) {
        Complain("cannot initialise wxWidgets");
        return exitFailed;
    }

    TGlobalOptions global;
    global.executablePath = wxStandardPaths::Get().GetExecutablePath().utf8_string();

    CLI::App app("Reads and changes Sentrova watchdogs from the shell.", "sentrova-cli");
    app.footer(kFooter);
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

    std::string target;
    bool json = false;
    bool yes = false;

    CLI::App* list = app.add_subcommand("list", "The watchdogs of the settings file: name, address, port");
    list->add_flag("--json", json, "Print one JSON object");

    CLI::App* status = app.add_subcommand("status", "Read the status once");
    status->add_option("TARGET", target, "Watchdog name or HOST:PORT")->required()->type_name("");
    status->add_flag("--json", json, "Print one JSON object with snake_case keys");

    TSetOptions set;
    CLI::App* setCmd = app.add_subcommand(
        "set", "Send only the given settings, read them back and compare (exit 1 when the device differs)");
    setCmd->add_option("TARGET", target, "Watchdog name or HOST:PORT")->required()->type_name("");
    CLI::Option* triggerTime =
        setCmd->add_option("--trigger-time", set.triggerTime, "Trigger time, in the device's unit (10-2147483647)")
            ->check(CLI::Range(10u, 2147483647u).description(""))
            ->type_name("N");
    CLI::Option* resetTime =
        setCmd->add_option("--reset-time", set.resetTime, "Reset time, in the device's unit (0-2147483647)")
            ->check(CLI::Range(0u, 2147483647u).description(""))
            ->type_name("N");
    setCmd->add_option("--beeping", set.beeping, "Beeping on or off")
        ->check(CLI::IsMember({"on", "off"}).description(""))
        ->type_name("on|off");
    setCmd->add_option("--stop-resets", set.stopResets, "Stop resets on or off")
        ->check(CLI::IsMember({"on", "off"}).description(""))
        ->type_name("on|off");

    CLI::App* reset = app.add_subcommand("reset", "Reset the watchdog's host now (needs --yes)");
    reset->add_option("TARGET", target, "Watchdog name or HOST:PORT")->required()->type_name("");
    reset->add_flag("--yes", yes, "Really reset the host");

    CLI::App* clearCounters =
        app.add_subcommand("clear-counters", "Set the resets and triggers counts to 0 (needs --yes)");
    clearCounters->add_option("TARGET", target, "Watchdog name or HOST:PORT")->required()->type_name("");
    clearCounters->add_flag("--yes", yes, "Really clear the counters");

    TLogOptions log;
    CLI::App* logCmd = app.add_subcommand("log", "Fetch the reset log from --from to the end");
    logCmd->add_option("TARGET", target, "Watchdog name or HOST:PORT")->required()->type_name("");
    logCmd->add_option("--from", log.from, "First entry, counted from 1 as in the window")
        ->check(CLI::Range(1u, 4294967295u).description(""))
        ->default_val(1)
        ->type_name("N");
    logCmd->add_option("--format", log.format, "text (the window's lines), csv or json")
        ->check(CLI::IsMember({"text", "csv", "json"}).description(""))
        ->default_val("text")
        ->type_name("text|csv|json");
    logCmd->add_option("--output", log.output, "Write to FILE (atomically: a temporary file renamed into place)")
        ->type_name("FILE");
    logCmd->add_flag("--clear-after", log.clearAfter,
                     "Clear the device's log once every entry is received and FILE is on disk (needs --output)");

    CLI::App* clearLog = app.add_subcommand("clear-log", "Delete the device's reset log (needs --yes)");
    clearLog->add_option("TARGET", target, "Watchdog name or HOST:PORT")->required()->type_name("");
    clearLog->add_flag("--yes", yes, "Really delete the reset log");

    TCheckOptions check;
    CLI::App* checkCmd = app.add_subcommand(
        "check", "Monitoring check: one line with performance data; exit 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN");
    checkCmd->add_option("TARGET", target, "Watchdog name or HOST:PORT")->required()->type_name("");
    checkCmd->add_option("-w,--warning", check.warning,
                         "Warning range for the resets count (10, 10:, ~:10, 10:20, @10:20)")
        ->type_name("RANGE");
    checkCmd->add_option("-c,--critical", check.critical, "Critical range for the resets count")->type_name("RANGE");
    checkCmd->add_option("--stop-resets", check.stopResets, "State while resets are stopped: ok, warning or critical")
        ->check(CLI::IsMember({"ok", "warning", "critical"}).description(""))
        ->default_val("warning")
        ->type_name("ok|warning|critical");

    TListCommands listCommands;
    AddListCommands(app, listCommands);
    TWatchOptions watch;
    CLI::App* watchCmd = app.add_subcommand(
        "watch", "Poll watchdogs until SIGTERM/SIGINT; print one line per event, append it to the event journal");
    watchCmd->add_option("TARGET", watch.targets, "Watchdog names or HOST:PORT (default: every one of the list)")
        ->type_name("");
    watchCmd->add_flag("--json", watch.json, "Print each event as the journal's JSON object");
    watchCmd->add_option("--period", watch.periodSeconds, "Seconds between two polls of a watchdog (1-600)")
        ->check(CLI::Range(1.0, 600.0).description(""))
        ->default_val(PERIOD_DEFAULT)
        ->type_name("SECONDS");
    watchCmd->add_option("--exec", watch.exec,
                         "Run PROGRAM (no shell, no arguments) for each event, one at a time, with SENTROVA_EVENT, "
                         "SENTROVA_WATCHDOG, SENTROVA_ADDRESS, SENTROVA_TEXT, SENTROVA_OLD, SENTROVA_NEW and "
                         "SENTROVA_TIME set; killed after 10 s")
        ->type_name("PROGRAM");
    watchCmd->add_option("--stopped-after", watch.stoppedAfterSeconds,
                         "Seconds the triggers count must stand still (over 3 replies at least) before "
                         "triggers_stopped (1-86400)")
        ->check(CLI::Range(1.0, 86400.0).description(""))
        ->default_val(60)
        ->type_name("SECONDS");

    TJournalOptions journalOptions;
    CLI::App* journalCmd =
        app.add_subcommand("journal", "Print the event journal, or with --actions the audit trail, newest last");
    CLI::Option* events = journalCmd->add_flag("--events", "The events of the Overview and of watch (the default)");
    journalCmd
        ->add_flag("--actions", journalOptions.actions,
                   "The operator actions that changed a device (settings, reset, clear counters, clear log)")
        ->excludes(events);
    journalCmd->add_option("--since", journalOptions.since,
                           "Only from TIME on: 30s, 15m, 2h, 7d back, YYYY-MM-DD[ HH:MM[:SS]] (local) or "
                           "YYYY-MM-DDTHH:MM[:SS]Z")
        ->type_name("TIME");
    journalCmd->add_option("--watchdog", journalOptions.watchdog, "Only this watchdog (its name or HOST:PORT)")
        ->type_name("NAME");
    journalCmd->add_flag("--json", journalOptions.json, "The lines as stored, one JSON object each");

    THistoryCommand history;
    AddHistoryCommand(app, history);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return PrintedTo(std::cout, app.exit(e));
    } catch (const CLI::CallForAllHelp& e) {
        return PrintedTo(std::cout, app.exit(e));
    } catch (const CLI::CallForVersion& e) {
        return PrintedTo(std::cout, app.exit(e));
    } catch (const CLI::ParseError& e) {
        // A monitoring system reads stdout and takes any other status for a
        // verdict on the watchdog: a broken check command line is UNKNOWN.
        if (checkCmd->parsed()) {
            std::printf("WATCHDOG UNKNOWN - %s\n", e.what());
            return csUnknown;
        }
        // What CLI11 could not place explains the error better than what it
        // then missed: a misspelt command or option.
        const std::vector<std::string> rest = app.remaining(true);
        if (!rest.empty() && rest.front().rfind("-", 0) == 0)
            Complain("unknown option \"" + rest.front() + "\"");
        else if (!rest.empty() && app.get_subcommands().empty())
            Complain("unknown command \"" + rest.front() + "\"");
        else
            Complain(e.what());
        Complain("run with --help for usage");
        return exitUsage;
    }

    set.hasTriggerTime = triggerTime->count() > 0;
    set.hasResetTime = resetTime->count() > 0;

    int rc = exitUsage;
    if (list->parsed())
        rc = RunList(global, json);
    else if (status->parsed())
        rc = RunStatus(global, target, json);
    else if (setCmd->parsed())
        rc = RunSet(global, target, set);
    else if (reset->parsed())
        rc = RunReset(global, target, yes);
    else if (clearCounters->parsed())
        rc = RunClearCounters(global, target, yes);
    else if (logCmd->parsed())
        rc = RunLog(global, target, log);
    else if (clearLog->parsed())
        rc = RunClearLog(global, target, yes);
    else if (checkCmd->parsed())
        rc = RunCheck(global, target, check);
    else if (ListCommandGiven(listCommands))
        rc = RunListCommand(global, listCommands);
    else if (watchCmd->parsed())
        rc = RunWatch(global, watch);
    else if (journalCmd->parsed())
        rc = RunJournal(global, journalOptions);
    else if (HistoryCommandGiven(history))
        rc = RunHistory(global, history);

    // Output that did not reach its file or pipe is a failure, not a success.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        Complain("cannot write the output");
        return checkCmd->parsed() ? static_cast<int>(csUnknown) : static_cast<int>(exitFailed);
    }
    return rc;
}
