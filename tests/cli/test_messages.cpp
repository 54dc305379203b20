// What sentrova-cli tells an operator who got something wrong, word for word:
// the option parser's refusals in the program's own words, the value that is
// wrong and what it may be, the system's reason for a file it cannot read,
// the time limit that ran out, and the closest command, option or name to a
// misspelt one. One table; each case's whole stderr and exit status.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "ProgramRun.h"
#include "SettingsText.h"
#include "TempFiles.h"
#include "WdsimProcess.h"

namespace {

// Runs the built sentrova-cli once for each row of a table and compares exit status, stdout and
// stderr exactly. A row's arguments and its expected texts go through the same Substitute call
// with the same values, so paths and a port known only at run time match on both sides. One silent
// simulator serves the whole table, while the scratch directory, settings file and hook script are
// made anew for each row. After each run the settings file must still hold the text written before
// it.
struct MessageCase {
    const char* name;
    // Each string reaches the program as one argument, so "Rack 1" needs no quoting. The program's
    // own path is not included, and the list may be empty, as in NoCommand.
    std::vector<std::string> args;  // {DIR} scratch directory, {CFG} settings file, {SILENT} HOST:PORT of
                                    // a server that never answers
    int exit;
    // Compared for equality, so the closing newline and any second line pointing to the help
    // belong in it. It is empty for the check row, whose message goes to stdout.
    std::string err;       // the whole of stderr, placeholders as in args
    // A row that leaves this out still asserts something: stdout must then be empty.
    std::string out = "";  // the whole of stdout
};

// The closing line where no valid command was recognised; rows with a known command spell out that
// command's own help line instead. It must stay defined above kCases, whose initialisers read it
// while the file's globals are set up in order.
const std::string kHelp = "sentrova-cli: sentrova-cli --help explains the usage\n";

// Exit 2 marks a refusal, 1 a watchdog that did not reply, and 3 the UNKNOWN of check. Relative
// names such as missing.csv and ./nosuch.sh rely on the program starting in the scratch directory,
// and the last row quotes the PATH the test sets. A new row that suggests names depends on the
// three watchdogs written below.
const MessageCase kCases[] = {
    // A HOST:PORT whose port cannot be says so, wherever it is given.
    {"EditPortOutOfRange", {"--config", "{CFG}", "edit", "Rack 1", "--port", "70000"}, 2,
     "sentrova-cli: cannot change \"Rack 1\": port 70000 is outside 1-65535; nothing was written\n"},
    {"StatusPortOutOfRange", {"--config", "{CFG}", "status", "127.0.0.1:470530"}, 2,
     "sentrova-cli: \"127.0.0.1:470530\" is no usable watchdog address: port 470530 is outside 1-65535\n"},
    {"AddPortOutOfRange", {"--config", "{CFG}", "add", "Rack 9", "10.0.0.1:70000"}, 2,
     "sentrova-cli: add: \"10.0.0.1:70000\" is not HOST:PORT ([V6ADDR]:PORT for IPv6): port 70000 is outside "
     "1-65535\n"},
    {"AddNoPort", {"--config", "{CFG}", "add", "Rack 9", "10.0.0.1"}, 2,
     "sentrova-cli: add: \"10.0.0.1\" is not HOST:PORT ([V6ADDR]:PORT for IPv6): no port\n"},
    {"StatusPortNotANumber", {"--config", "{CFG}", "status", "10.0.0.1:http"}, 2,
     "sentrova-cli: unknown watchdog \"10.0.0.1:http\": no such name in {CFG}, and not HOST:PORT (port \"http\" is "
     "not a number)\n"},

    // The option parser's refusals, in the program's words.
    {"ConfigTwice", {"--config", "{CFG}", "--config", "{CFG}", "list"}, 2,
     "sentrova-cli: --config is given 2 times; give it once\n" +
         std::string("sentrova-cli: sentrova-cli list --help explains the usage\n")},
    {"ConfigWithoutValue", {"list", "--config"}, 2, "sentrova-cli: --config needs a value (FILE)\n" +
                                                        std::string("sentrova-cli: sentrova-cli list --help explains the usage\n")},
    {"TimeoutOutOfRange", {"--timeout", "0", "status", "{SILENT}"}, 2,
     "sentrova-cli: --timeout 0 is outside 0.1-3600\n" +
         std::string("sentrova-cli: sentrova-cli status --help explains the usage\n")},
    {"TimeoutNotANumber", {"--timeout", "soon", "status", "{SILENT}"}, 2,
     "sentrova-cli: --timeout \"soon\" is not a number\n" +
         std::string("sentrova-cli: sentrova-cli status --help explains the usage\n")},
    {"TriggerTimeTooSmall", {"set", "{SILENT}", "--trigger-time", "5"}, 2,
     "sentrova-cli: --trigger-time 5 is outside 10-2147483647\n" +
         std::string("sentrova-cli: sentrova-cli set --help explains the usage\n")},
    {"FormatNotAChoice", {"log", "{SILENT}", "--format", "xml"}, 2,
     "sentrova-cli: --format \"xml\" is not one of text, csv or json\n" +
         std::string("sentrova-cli: sentrova-cli log --help explains the usage\n")},
    {"MissingTarget", {"log"}, 2,
     "sentrova-cli: log needs TARGET\nsentrova-cli: sentrova-cli log --help explains the usage\n"},
    {"NoCommand", {}, 2,
     "sentrova-cli: no command given; the commands: list, status, set, reset, clear-counters, log, clear-log, "
     "check, add, remove, rename, edit, import, export, watch, journal, maintenance, history\n" +
         kHelp},
    {"EventsAndActions", {"journal", "--events", "--actions"}, 2,
     "sentrova-cli: --events and --actions cannot be given together\n" +
         std::string("sentrova-cli: sentrova-cli journal --help explains the usage\n")},
    // check answers a monitoring system: UNKNOWN on stdout, in the same words.
    {"CheckBadOption", {"check", "{SILENT}", "--warnin", "5"}, 3, "",
     "WATCHDOG UNKNOWN - unknown option \"--warnin\"; did you mean \"--warning\"?\n"},

    // Misspelt commands, options and names: the closest known ones.
    {"CommandSlip", {"lst"}, 2, "sentrova-cli: unknown command \"lst\"; did you mean \"list\"?\n" + kHelp},
    {"CommandCase", {"Status", "{SILENT}"}, 2,
     "sentrova-cli: unknown command \"Status\"; did you mean \"status\"?\n" + kHelp},
    {"CommandFarOff", {"frobnicate"}, 2, "sentrova-cli: unknown command \"frobnicate\"\n" + kHelp},
    {"OptionSlip", {"status", "{SILENT}", "--jsn"}, 2,
     "sentrova-cli: unknown option \"--jsn\"; did you mean \"--json\"?\n" +
         std::string("sentrova-cli: sentrova-cli status --help explains the usage\n")},
    {"NameCase", {"--config", "{CFG}", "status", "demo watchdog"}, 2,
     "sentrova-cli: unknown watchdog \"demo watchdog\": no such name in {CFG}, and not HOST:PORT; did you mean "
     "\"Demo watchdog\"?\n"},
    {"NameSlips", {"--config", "{CFG}", "status", "Rack 3"}, 2,
     "sentrova-cli: unknown watchdog \"Rack 3\": no such name in {CFG}, and not HOST:PORT; did you mean \"Rack 1\" "
     "or \"Rack 2\"?\n"},
    {"NameFarOff", {"--config", "{CFG}", "status", "Boiler room"}, 2,
     "sentrova-cli: unknown watchdog \"Boiler room\": no such name in {CFG}, and not HOST:PORT\n"},
    {"RemoveNameSlip", {"--config", "{CFG}", "remove", "Rak 1"}, 2,
     "sentrova-cli: no watchdog named \"Rak 1\" in {CFG} (did you mean \"Rack 1\"?); nothing was written\n"},

    // The system's reason for what it cannot read or run, and the time
    // limit that ran out.
    {"ImportMissing", {"--config", "{CFG}", "import", "missing.csv"}, 2,
     "sentrova-cli: import: cannot read missing.csv: No such file or directory\n"},
    {"ImportDirectory", {"--config", "{CFG}", "import", "{DIR}", "--format", "csv"}, 2,
     "sentrova-cli: import: cannot read {DIR}: Is a directory\n"},
    {"NoReplyWithin", {"--timeout", "0.5", "status", "{SILENT}"}, 1,
     "sentrova-cli: cannot read the status: {SILENT}: no reply within 0.5 s\n"},
    {"ExecMissing", {"--config", "{CFG}", "watch", "--exec", "./nosuch.sh"}, 2,
     "sentrova-cli: --exec {DIR}/nosuch.sh: No such file or directory; nothing was watched\n"},
    {"ExecNotExecutable", {"--config", "{CFG}", "watch", "--exec", "{DIR}/hook.sh"}, 2,
     "sentrova-cli: --exec {DIR}/hook.sh: not executable (Permission denied); nothing was watched\n"},
    {"ExecDirectory", {"--config", "{CFG}", "watch", "--exec", "{DIR}"}, 2,
     "sentrova-cli: --exec {DIR}: is a directory, not a program; nothing was watched\n"},
    {"ExecNotInPath", {"--config", "{CFG}", "watch", "--exec", "no-such-hook"}, 2,
     "sentrova-cli: --exec no-such-hook: no such program in PATH (/usr/bin:/bin); nothing was watched\n"},
};

// Replaces every occurrence of each key in a copy of the text. The search resumes after the
// inserted value, so a value containing its own key cannot loop for ever. Keys must not be empty:
// an empty one is found at every position and the loop would not end.
std::string Substitute(std::string text, const std::vector<std::pair<std::string, std::string>>& values)
{
    // Pairs apply in order, each to the result of the one before, so a key standing inside an
    // earlier value would be replaced too.
    for (const auto& [key, value] : values)
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
            text.replace(at, key.size(), value);
    return text;
}

TEST(CliMessages, SayWhatIsWrongAndWithWhichValue)
{
    // Started once, outside the loop, and kept alive until the last row has run. By the expected
    // texts only NoReplyWithin waits on it, for its 0.5 s; the other rows naming {SILENT} are
    // refused over their arguments.
    WdsimProcess silent({"--fault", "silent"});
    ASSERT_TRUE(silent.Ok());
    for (const MessageCase& c : kCases) {
        // Adds the row's name to each failure message, since all rows share the same assertions.
        SCOPED_TRACE(c.name);
        // A new directory for each row keeps files left by one run from affecting the next.
        TempDir dir;
        const std::string config = dir.Path() + "/settings.ini";
        // The names set up the suggestions: "Rack 3" is one character from both "Rack 1" and "Rack
        // 2", so both are offered, while "Rak 1" is one letter short of "Rack 1" but two changes
        // from "Rack 2". The text is kept for the comparison after the run.
        const std::string settings = SettingsText{
            {"Rack 1", "192.0.2.11", 47053}, {"Demo watchdog", "127.0.0.1", 47053}, {"Rack 2", "192.0.2.12", 47053}};
        WriteAll(config, settings);
        WriteAll(dir.Path() + "/hook.sh", "#!/bin/sh\n");
        // With no execute bit set for anyone, running the script is refused even to root, which
        // ExecNotExecutable needs.
        chmod((dir.Path() + "/hook.sh").c_str(), 0644);
        const std::vector<std::pair<std::string, std::string>> values = {
            {"{DIR}", dir.Path()}, {"{CFG}", config}, {"{SILENT}", "127.0.0.1:" + std::to_string(silent.Port())}};
        std::vector<std::string> args;
        for (const std::string& a : c.args)
            args.push_back(Substitute(a, values));
        // The fixed PATH makes the ExecNotInPath message the same on every machine, and
        // XDG_STATE_HOME keeps the program's state inside the scratch directory.
        const ProgramResult r = RunProgram(SENTROVA_CLI_PATH, args,
                                           {{"PATH", "/usr/bin:/bin"}, {"XDG_STATE_HOME", dir.Path() + "/state"}},
                                           dir.Path());
        // A killed run has no exit status to compare. This ends the whole test, leaving later rows
        // unrun, whereas the EXPECT checks below let the loop go on.
        ASSERT_FALSE(r.killed);
        EXPECT_EQ(r.exitCode, c.exit) << r.err;
        EXPECT_EQ(r.err, Substitute(c.err, values));
        EXPECT_EQ(r.out, Substitute(c.out, values));
        // Compares the full text, so a rewrite that kept the same watchdogs but changed the layout
        // would fail too. This matters most for the edit, add, remove and import rows, whose
        // commands would otherwise change the file.
        EXPECT_EQ(ReadAll(config), settings) << "a refused command writes nothing";
    }
}

}  // namespace
