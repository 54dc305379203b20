// The commands that change the watchdog list, run as the built program on a
// hand-edited settings file: one table comparing the file's bytes before and
// after with the exit status and the messages; then a large import, two
// writers at once, and a writer that waits for the lock.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Config.h"
#include "ProgramRun.h"
#include "SettingsLock.h"
#include "SettingsText.h"
#include "TempFiles.h"
#include "WdTarget.h"
#include "WdsimProcess.h"

namespace fs = std::filesystem;

namespace {

// A file as kept by hand: a comment, blanks around '=', options, the
// Overview's group, a group no program uses and a variable reference, none of
// which a change of the list may touch.
const std::string kHead = "; kept by hand\n[Options]\nConnectDelay = 100\nPeriodicWDInfoRequest=1\n"
                          "[Overview]\nWidth=800\n[Watchdogs]\n";
// The fixture is built from separate pieces, so an expected file can reuse the untouched ones and
// spell out just the group that changes.
const std::string kLabA = SettingsGroup(0, {"Lab A", "127.0.0.1", "4000"});
// The name holds a literal $HOME. Were it expanded on reading or writing, both the byte
// comparisons and the lookups by this name in the rename cases would fail.
const std::string kRack = SettingsGroup(1, {"Rack $HOME", "10.0.0.2", "502"});
// This group stands after the watchdog groups, which shows where a new one goes: at the end of the
// file, behind these lines, and not next to the other watchdogs.
const std::string kNotes = "[Notes]\nwho = $HOME\n";
const std::string kBase = kHead + "Count=2\n" + kLabA + kRack + kNotes;

// The rows below are filled in by position, so the order of the fields matters. A new field
// belongs at the end with a default value, or every row has to be changed.
struct ListCase {
    const char* name;
    // The scratch directory is known only when the test runs, so the paths are placeholders here
    // and Substitute fills them in.
    std::vector<std::string> args;  // {CFG} the settings file, {DIR} the scratch directory
    std::vector<std::pair<std::string, std::string>> files;  // written into {DIR} first
    int exit;
    // The whole output must match, so dots, dollars and parentheses that are meant literally need
    // a backslash. A dot does not match a line end, so "Added .*\n" also demands exactly one line,
    // and an empty pattern demands no output.
    const char* out;    // regular expression for the whole stdout
    // This is a plain substring and not a pattern, so "$HOME" stands here without a backslash. A
    // successful run can have one too: ImportSkipExisting exits with 0 and still reports the row
    // that differs.
    const char* err;    // text stderr must contain; null: stderr must be empty
    // Empty serves refused commands and also successful ones with nothing to do, such as
    // RenameToItself. A case that expects an empty file cannot be written this way.
    std::string after{};  // the settings file afterwards; empty: as before, and no .bak
    // With `after` empty this means that the command must not create the file. With `after` set,
    // the file must be created and no .bak may appear, as there was nothing to back up.
    bool startWithoutFile = false;
};

// GoogleTest finds this through the namespace of ListCase, so it has to stay in the same one.
// Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const ListCase& c, std::ostream* os)
{
    *os << c.name;
}

const char* const kCsvQuoted = "\xEF\xBB\xBF" "name,address,port\r\n"
                               "\"Pump \"\"P1\"\", hall\",10.0.0.9,4002\r\n"
                               "\r\n"
                               " Spare , 10.0.0.10 ,4003\r\n";

const ListCase kCases[] = {
    // add
    {"Add", {"--config", "{CFG}", "add", "Pump, north", "192.168.1.7:4001"}, {}, 0,
     "Added \"Pump, north\" \\(192\\.168\\.1\\.7:4001\\) to .*/settings\\.ini\n", nullptr,
     kHead + "Count=3\n" + kLabA + kRack + kNotes + SettingsGroup(2, {"Pump, north", "192.168.1.7", "4001"})},
    {"AddIpv6", {"add", "V6", "[fd00::7]:4001", "--config", "{CFG}"}, {}, 0, "Added \"V6\" \\(\\[fd00::7\\]:4001\\).*\n",
     nullptr, kHead + "Count=3\n" + kLabA + kRack + kNotes + SettingsGroup(2, {"V6", "fd00::7", "4001"})},
    {"AddCreatesTheFile", {"--config", "{CFG}", "add", "First", "10.1.1.1:80"}, {}, 0, "Added .*\n", nullptr,
     SettingsText{{"First", "10.1.1.1", 80}}.Text(), true},
    {"AddDuplicateName", {"--config", "{CFG}", "add", "Lab A", "10.0.0.3:4000"}, {}, 2, "",
     "a watchdog named \"Lab A\" is already in"},
    {"AddThisMachine", {"--config", "{CFG}", "add", "X", "0.0.0.0:4000"}, {}, 2, "",
     "address 0.0.0.0 is this machine"},
    {"AddPortZero", {"--config", "{CFG}", "add", "X", "10.0.0.3:0"}, {}, 2, "", "is not HOST:PORT"},
    {"AddNoPort", {"--config", "{CFG}", "add", "X", "10.0.0.3"}, {}, 2, "", "is not HOST:PORT"},
    {"AddAddressTooLong", {"--config", "{CFG}", "add", "X", std::string(254, 'w') + ":4000"}, {}, 2, "",
     "address of 254 characters is longer than the 253 a host name can have"},
    {"AddLongHostName", {"--config", "{CFG}", "add", "X", "watchdog.rack12.example.org:4000"}, {}, 0, "Added .*\n",
     nullptr,
     kHead + "Count=3\n" + kLabA + kRack + kNotes + SettingsGroup(2, {"X", "watchdog.rack12.example.org", "4000"})},
    {"AddEmptyName", {"--config", "{CFG}", "add", "", "10.0.0.3:4000"}, {}, 2, "", "the name is empty"},
    {"AddControlCharacter", {"--config", "{CFG}", "add", "a\tb", "10.0.0.3:4000"}, {}, 2, "",
     "control character"},
    {"AddMissingArgument", {"--config", "{CFG}", "add", "X"}, {}, 2, "", "add needs HOST:PORT"},

    // remove: the group of the last index stays, as the window's Save leaves it
    {"Remove", {"--config", "{CFG}", "remove", "Lab A"}, {}, 0, "Removed \"Lab A\" from .*\n", nullptr,
     kHead + "Count=1\n" + SettingsGroup(0, {"Rack $HOME", "10.0.0.2", "502"}) + kRack + kNotes},
    {"RemoveUnknown", {"--config", "{CFG}", "remove", "Nobody"}, {}, 2, "", "no watchdog named \"Nobody\""},
    {"RemoveWithoutFile", {"--config", "{DIR}/none.ini", "remove", "Lab A"}, {}, 2, "", "does not exist"},

    // rename
    {"Rename", {"--config", "{CFG}", "rename", "Rack $HOME", "Rack 7"}, {}, 0,
     "Renamed \"Rack \\$HOME\" to \"Rack 7\" in .*\n", nullptr,
     kHead + "Count=2\n" + kLabA + SettingsGroup(1, {"Rack 7", "10.0.0.2", "502"}) + kNotes},
    {"RenameToTakenName", {"--config", "{CFG}", "rename", "Lab A", "Rack $HOME"}, {}, 2, "",
     "a watchdog named \"Rack $HOME\" is already in"},
    {"RenameToItself", {"--config", "{CFG}", "rename", "Lab A", "Lab A"}, {}, 0, "\"Lab A\" already has that name.*\n",
     nullptr},
    {"RenameUnknown", {"--config", "{CFG}", "rename", "Nobody", "X"}, {}, 2, "", "no watchdog named"},

    // edit
    {"EditPort", {"--config", "{CFG}", "edit", "Lab A", "--port", "4100"}, {}, 0, "Changed \"Lab A\" in .*\n",
     nullptr, kHead + "Count=2\n" + SettingsGroup(0, {"Lab A", "127.0.0.1", "4100"}) + kRack + kNotes},
    {"EditBoth", {"--config", "{CFG}", "edit", "Lab A", "--address", "[fd00::9]", "--port", "4100"}, {}, 0,
     "Changed .*\n", nullptr, kHead + "Count=2\n" + SettingsGroup(0, {"Lab A", "fd00::9", "4100"}) + kRack + kNotes},
    {"EditSameValues", {"--config", "{CFG}", "edit", "Lab A", "--port", "4000"}, {}, 0, ".*nothing was written\n",
     nullptr},
    {"EditUnusableAddress", {"--config", "{CFG}", "edit", "Lab A", "--address", "::"}, {}, 2, "",
     "cannot change \"Lab A\": address :: is this machine"},
    {"EditPortOutOfRange", {"--config", "{CFG}", "edit", "Lab A", "--port", "70000"}, {}, 2, "",
     "port 70000 is outside 1-65535"},
    {"EditNothing", {"--config", "{CFG}", "edit", "Lab A"}, {}, 2, "", "nothing to change"},
    {"EditNotANumber", {"--config", "{CFG}", "edit", "Lab A", "--port", "http"}, {}, 2, "", "--port"},

    // import: CSV with a BOM, CRLF, quotes, a comma in a name, a blank line
    // and blanks around fields; JSON; a bad row anywhere writes nothing
    {"ImportCsv", {"--config", "{CFG}", "import", "{DIR}/list.csv"}, {{"list.csv", kCsvQuoted}}, 0,
     "Imported 2 watchdogs from .*/list\\.csv into .*/settings\\.ini\n", nullptr,
     kHead + "Count=4\n" + kLabA + kRack + kNotes + SettingsGroup(2, {"Pump \"P1\", hall", "10.0.0.9", "4002"}) +
         SettingsGroup(3, {"Spare", "10.0.0.10", "4003"})},
    {"ImportCsvColumnsInAnyOrder", {"--config", "{CFG}", "import", "{DIR}/list.csv", "--replace"},
     {{"list.csv", "port,name,address\n80,Solo,10.2.2.2\n"}}, 0,
     "Replaced the list in .* with 1 watchdog from .*\n", nullptr,
     kHead + "Count=1\n" + SettingsGroup(0, {"Solo", "10.2.2.2", "80"}) + kRack + kNotes},
    {"ImportCsvBadPort", {"--config", "{CFG}", "import", "{DIR}/list.csv"},
     {{"list.csv", "name,address,port\nA,10.0.0.1,80\nB,10.0.0.2,80x\n"}}, 2, "",
     "list.csv: line 3: port \"80x\" is not a number"},
    {"ImportCsvUnusableRow", {"--config", "{CFG}", "import", "{DIR}/list.csv"},
     {{"list.csv", "name,address,port\nA,10.0.0.1,80\n\"B\nC\",10.0.0.2,81\nD,0.0.0.0,82\n"}}, 2, "",
     "line 3: the name contains a control character"},
    {"ImportCsvThisMachine", {"--config", "{CFG}", "import", "{DIR}/list.csv"},
     {{"list.csv", "name,address,port\nA,10.0.0.1,80\nD,0.0.0.0,82\n"}}, 2, "",
     "list.csv line 3: address 0.0.0.0 is this machine"},
    {"ImportCsvStrayQuote", {"--config", "{CFG}", "import", "{DIR}/list.csv"},
     {{"list.csv", "name,address,port\nA,10.0.0.1,80\n\"B\"x,10.0.0.2,80\n"}}, 2, "", "line 3: "},
    {"ImportCsvOpenQuote", {"--config", "{CFG}", "import", "{DIR}/list.csv"},
     {{"list.csv", "name,address,port\n\"A,10.0.0.1,80\n"}}, 2, "", "a quoted field does not end"},
    {"ImportCsvWrongHeader", {"--config", "{CFG}", "import", "{DIR}/list.csv"},
     {{"list.csv", "name,host,port\nA,10.0.0.1,80\n"}}, 2, "", "line 1: the header must name"},
    {"ImportCsvShortRow", {"--config", "{CFG}", "import", "{DIR}/list.csv"},
     {{"list.csv", "name,address,port\nA,10.0.0.1\n"}}, 2, "", "line 2: 2 fields, not 3"},
    {"ImportCsvNameTwice", {"--config", "{CFG}", "import", "{DIR}/list.csv"},
     {{"list.csv", "name,address,port\nA,10.0.0.1,80\nA,10.0.0.2,80\n"}}, 2, "",
     "line 3: the name \"A\" is already on line 2"},
    {"ImportCsvNameInList", {"--config", "{CFG}", "import", "{DIR}/list.csv"},
     {{"list.csv", "name,address,port\nB,10.0.0.1,80\nLab A,10.0.0.2,80\n"}}, 2, "",
     "line 3: a watchdog named \"Lab A\" is already in"},
    // Re-importing: --skip-existing leaves out the rows already there (one
    // that differs is said), adds the rest; without it the import is refused.
    {"ImportSkipExisting", {"--config", "{CFG}", "import", "{DIR}/list.csv", "--skip-existing"},
     {{"list.csv", "name,address,port\nLab A,127.0.0.1,4000\nRack $HOME,10.0.0.99,502\nNew,10.0.0.5,80\n"}}, 0,
     "Imported 1 watchdog from .*/list\\.csv into .*/settings\\.ini; 2 already there were skipped\n",
     "import: skipped \"Rack $HOME\" (line 3) is in ", kHead + "Count=3\n" + kLabA + kRack + kNotes +
         SettingsGroup(2, {"New", "10.0.0.5", "80"})},
    {"ImportSkipExistingNothingNew", {"--config", "{CFG}", "import", "{DIR}/list.csv", "--skip-existing"},
     {{"list.csv", "name,address,port\nLab A,127.0.0.1,4000\n"}}, 0,
     "Every watchdog of .*/list\\.csv is already in .*; nothing was written\n", nullptr},
    {"ImportSkipExistingNotWithReplace", {"--config", "{CFG}", "import", "{DIR}/list.csv", "--skip-existing",
     "--replace"}, {{"list.csv", "name,address,port\nLab A,127.0.0.1,4000\n"}}, 2, "", "--replace"},
    {"ImportJsonReplace", {"--config", "{CFG}", "import", "{DIR}/list.json", "--replace"},
     {{"list.json", R"([{"name": "Lab A", "address": "10.9.9.9", "port": 4000},
                        {"name": "New, \"quoted\"", "address": "10.9.9.10", "port": 4001}])"}},
     0, "Replaced the list in .* with 2 watchdogs from .*\n", nullptr,
     kHead + "Count=2\n" + SettingsGroup(0, {"Lab A", "10.9.9.9", "4000"}) +
         SettingsGroup(1, {"New, \"quoted\"", "10.9.9.10", "4001"}) + kNotes},
    {"ImportJsonByFormat", {"--config", "{CFG}", "import", "{DIR}/list.txt", "--format", "json"},
     {{"list.txt", R"([{"name": "J", "address": "10.9.9.9", "port": 4000}])"}}, 0, "Imported 1 watchdog .*\n",
     nullptr, kHead + "Count=3\n" + kLabA + kRack + kNotes + SettingsGroup(2, {"J", "10.9.9.9", "4000"})},
    {"ImportJsonUnknownKey", {"--config", "{CFG}", "import", "{DIR}/list.json"},
     {{"list.json", R"([{"name": "J", "address": "10.9.9.9", "port": 4000},
                        {"name": "K", "adress": "10.9.9.9", "port": 4000}])"}},
     2, "", "entry 2: unknown key \"adress\""},
    {"ImportJsonPortAsText", {"--config", "{CFG}", "import", "{DIR}/list.json"},
     {{"list.json", R"([{"name": "J", "address": "10.9.9.9", "port": "4000"}])"}}, 2, "",
     "entry 1: \"port\" must be a number"},
    {"ImportJsonNotAList", {"--config", "{CFG}", "import", "{DIR}/list.json"},
     {{"list.json", R"({"name": "J"})"}}, 2, "", "not a list"},
    {"ImportJsonBroken", {"--config", "{CFG}", "import", "{DIR}/list.json"}, {{"list.json", "[{"}}, 2, "",
     "not JSON"},
    {"ImportUnknownFormat", {"--config", "{CFG}", "import", "{DIR}/list.txt"}, {{"list.txt", ""}}, 2, "",
     "cannot tell the format"},
    {"ImportMissingFile", {"--config", "{CFG}", "import", "{DIR}/none.csv"}, {}, 2, "", "cannot read"},
    {"ImportSameListAgain", {"--config", "{CFG}", "import", "{DIR}/list.csv", "--replace"},
     {{"list.csv", "name,address,port\nLab A,127.0.0.1,4000\nRack $HOME,10.0.0.2,502\n"}}, 0,
     ".*nothing was written\n", nullptr},

    // export: the list as it is, the file untouched
    {"ExportCsv", {"--config", "{CFG}", "export"}, {}, 0, "name,address,port\nLab A,127\\.0\\.0\\.1,4000\n"
                                                          "Rack \\$HOME,10\\.0\\.0\\.2,502\n", nullptr},
    {"ExportPrometheusSd", {"--config", "{CFG}", "export", "--format", "prometheus-sd", "--output", "{DIR}/sd.json"},
     {}, 0, "", nullptr},
    {"ExportUnknownFormat", {"--config", "{CFG}", "export", "--format", "yaml"}, {}, 2, "", "--format"},
    // --output's extension picks the format, or contradicts --format.
    {"ExportJsonByExtension", {"--config", "{CFG}", "export", "--output", "{DIR}/list.json"}, {}, 0, "", nullptr},
    {"ExportExtensionContradicted", {"--config", "{CFG}", "export", "--format", "csv", "--output", "{DIR}/list.json"},
     {}, 2, "", "--format csv does not match the extension of"},
};

// Works on its own copy of the argument, so the shared table keeps its placeholders. With /tmp/x
// as the directory, "{DIR}/list.csv" becomes "/tmp/x/list.csv".
std::string Substitute(std::string arg, const std::string& config, const std::string& dir)
{
    // Each placeholder is replaced once per argument, at its first occurrence; a second {DIR} in
    // the same argument would stay as it is.
    for (const auto& k : {std::make_pair(std::string("{CFG}"), config), std::make_pair(std::string("{DIR}"), dir)}) {
        const size_t at = arg.find(k.first);
        // Most arguments hold no placeholder, and calling replace at npos would throw
        // std::out_of_range.
        if (at != std::string::npos)
            arg.replace(at, k.first.size(), k.second);
    }
    return arg;
}

// The fixture has no state of its own. It only hands each row of the table to the test body, which
// makes its own directory.
class ListTable : public ::testing::TestWithParam<ListCase> {};

// Sets up the files, runs the program once, then checks the exit status, both streams, the
// settings file, its backup and the leftovers. The later checks are EXPECTs, so one failing run
// reports all that differs.
TEST_P(ListTable, Runs)
{
    const ListCase& c = GetParam();
    TempDir dir;
    // With an empty path the next lines would write to /settings.ini in the root directory, so the
    // test has to stop here.
    ASSERT_FALSE(dir.Path().empty());
    const std::string config = dir.Path() + "/settings.ini";
    // When this is skipped, a settings file found after the run can only come from the program.
    if (!c.startWithoutFile)
        WriteAll(config, kBase);
    for (const auto& f : c.files)
        WriteAll(dir.Path() + "/" + f.first, f.second);

    // The arguments go to the program as a list, so names with blanks, commas or a dollar sign
    // need no quoting.
    std::vector<std::string> args;
    for (const std::string& a : c.args)
        args.push_back(Substitute(a, config, dir.Path()));
    const ProgramResult r = RunProgram(SENTROVA_CLI_PATH, args);
    // The exit status and output of a killed run say nothing about the command, so comparing them
    // would only add misleading failures.
    ASSERT_FALSE(r.killed);
    EXPECT_EQ(r.exitCode, c.exit) << "stdout: " << r.out << "\nstderr: " << r.err;
    // The brackets in the message make blanks and a missing or extra line end visible.
    EXPECT_TRUE(std::regex_match(r.out, std::regex(c.out))) << "stdout: [" << r.out << "]";
    // Whether stderr must be empty depends on the row and not on the exit status, since a
    // successful import may still report skipped rows.
    if (c.err == nullptr) {
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_NE(r.err.find(c.err), std::string::npos) << "stderr: [" << r.err << "]";
    }

    if (c.after.empty()) {
        if (c.startWithoutFile) {
            EXPECT_FALSE(fs::exists(config));
        } else {
            EXPECT_EQ(ReadAll(config), kBase);
        }
        // A missing backup shows that nothing was written at all. Comparing the bytes alone would
        // not notice a rewrite with the same content.
        EXPECT_FALSE(fs::exists(config + ".bak"));
    } else {
        EXPECT_EQ(ReadAll(config), c.after);
        if (c.startWithoutFile) {
            EXPECT_FALSE(fs::exists(config + ".bak"));
        } else {
            // The backup holds the file from before the change, byte for byte, and not the new
            // text.
            EXPECT_EQ(ReadAll(config + ".bak"), kBase);
        }
    }
    // Nothing else is left beside the file: no temporary files.
    for (const auto& entry : fs::directory_iterator(dir.Path())) {
        // The text is looked for anywhere in the name, so a temporary file with something after
        // .tmp is found as well. The inputs, the .bak and other files without it pass.
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    }
}

// The name of a row becomes part of the test name, as in Commands/ListTable.Runs/Add. GoogleTest
// therefore needs the names to be unique and made of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Commands, ListTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

// The commands get none of their required arguments, so --help has to be answered before those are
// checked. The command's name in the usage line tells its own help from a general one.
TEST(ListHelp, EachListCommandHasItsOwn)
{
    for (const char* command : {"add", "remove", "rename", "edit", "import", "export"}) {
        const ProgramResult r = RunProgram(SENTROVA_CLI_PATH, {command, "--help"});
        EXPECT_EQ(r.exitCode, 0) << command;
        EXPECT_NE(r.out.find(std::string("Usage: sentrova-cli ") + command), std::string::npos) << command;
    }
}

TEST(ListExport, FormatsRoundTripAndPrometheusGetsOnlyWhatItCanScrape)
{
    TempDir dir;
    const std::string config = dir.Path() + "/settings.ini";
    // Blanks at either end of a value are kept only in quotes, as the window writes them.
    WriteAll(config, SettingsText{{"\" Edge, \\\"A\\\" \"", "10.0.0.1", 4000},
                                  {"Twin", "10.0.0.2", 4001},
                                  {"Twin", "10.0.0.3", 4002},
                                  {"New WD", "0.0.0.0", 0}}
                         .Text());
    const ProgramResult csv = RunProgram(SENTROVA_CLI_PATH, {"--config", config, "export"});
    ASSERT_EQ(csv.exitCode, 0) << csv.err;
    // The first name is quoted for its comma and quotes, with each inner quote doubled and the
    // outer blanks kept. Both Twins and the entry with port 0 appear, so this export filters
    // nothing.
    EXPECT_EQ(csv.out, "name,address,port\n\" Edge, \"\"A\"\" \",10.0.0.1,4000\nTwin,10.0.0.2,4001\n"
                       "Twin,10.0.0.3,4002\nNew WD,0.0.0.0,0\n");

    const ProgramResult json = RunProgram(SENTROVA_CLI_PATH, {"--config", config, "export", "--format", "json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    // The output is compared after parsing, so its indentation and the order of its keys do not
    // matter.
    const auto list = nlohmann::json::parse(json.out);
    ASSERT_EQ(list.size(), 4u);
    // The name appears without the settings file's quotes and backslashes, and the port is a
    // number, not text.
    EXPECT_EQ(list[0], nlohmann::json({{"name", " Edge, \"A\" "}, {"address", "10.0.0.1"}, {"port", 4000}}));

    // The CSV export imports back into an empty file as the same first entry.
    const std::string exported = dir.Path() + "/first.csv";
    // Cutting at the first "Twin" leaves the header and the first row. The whole export could not
    // be imported, because import refuses a name that appears on two lines.
    WriteAll(exported, csv.out.substr(0, csv.out.find("Twin")));
    // This file does not exist yet, so the import has to create it.
    const std::string other = dir.Path() + "/other.ini";
    const ProgramResult back = RunProgram(SENTROVA_CLI_PATH, {"--config", other, "import", exported});
    ASSERT_EQ(back.exitCode, 0) << back.err;
    TWdListFile read;
    std::string error;
    // Reading the list back gives the decoded name, so the check does not depend on how the
    // settings file quotes it.
    ASSERT_TRUE(ReadWatchdogList(other, read, error)) << error;
    ASSERT_EQ(read.entries.size(), 1u);
    EXPECT_EQ(read.entries[0].name, " Edge, \"A\" ");

    const std::string sd = dir.Path() + "/sd.json";
    // Entries left out are reported on stderr but are no failure: the exit status stays 0 and the
    // file is still written.
    const ProgramResult prom =
        RunProgram(SENTROVA_CLI_PATH, {"--config", config, "export", "--format", "prometheus-sd", "--output", sd});
    ASSERT_EQ(prom.exitCode, 0) << prom.err;
    EXPECT_EQ(prom.out, "");
    // Both Twins go, not just the second. The name itself is the target, so two entries with the
    // same one could not be told apart.
    EXPECT_NE(prom.err.find("left out \"Twin\": its name is given to several watchdogs"), std::string::npos);
    EXPECT_NE(prom.err.find("left out \"New WD\": address 0.0.0.0 is this machine"), std::string::npos);
    // One of four entries remains. The target is the watchdog's name, while the address and port
    // become labels; Prometheus labels are strings, hence "4000" in quotes.
    EXPECT_EQ(nlohmann::json::parse(ReadAll(sd)),
              nlohmann::json::parse(R"([{"targets": [" Edge, \"A\" "],
                                         "labels": {"address": "10.0.0.1", "port": "4000"}}])"));
}

// A name a spreadsheet would run as a formula is exported with a leading
// apostrophe, and import takes it off again: every name comes back as it was,
// also one that began with apostrophes of its own.
TEST(ListExport, FormulaNamesAreNeutralisedAndComeBack)
{
    // Each pair is a name and its CSV field. An apostrophe is added when the first character after
    // any leading apostrophes is =, +, - or @: '=x becomes ''=x, and import takes one off again.
    // 'plain has no such character, so export adds nothing and import must leave its apostrophe
    // alone. In a=b the sign is not at the start. The first name also needs CSV quotes, and the
    // apostrophe goes inside them.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
        {"+1", "'+1"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"'=x", "''=x"},
        {"''@y", "'''@y"},
        {"'plain", "'plain"},
        {"a=b", "a=b"},
    };
    TempDir dir;
    const std::string config = dir.Path() + "/settings.ini";
    // The names are put into the settings file directly, so the check of the export does not
    // depend on add or import.
    SettingsText list;
    for (size_t i = 0; i < cases.size(); ++i)
        list.Watchdog(cases[i].first, "10.0.0." + std::to_string(i + 1), 4000);
    WriteAll(config, list.Text());
    const ProgramResult csv = RunProgram(SENTROVA_CLI_PATH, {"--config", config, "export"});
    ASSERT_EQ(csv.exitCode, 0) << csv.err;
    // The expected rows follow the order of the list, so an export that sorted or regrouped the
    // entries would fail too.
    std::string expected = "name,address,port\n";
    for (size_t i = 0; i < cases.size(); ++i)
        expected += cases[i].second + ",10.0.0." + std::to_string(i + 1) + ",4000\n";
    EXPECT_EQ(csv.out, expected);

    const std::string exported = dir.Path() + "/list.csv";
    WriteAll(exported, csv.out);
    const std::string other = dir.Path() + "/other.ini";
    const ProgramResult back = RunProgram(SENTROVA_CLI_PATH, {"--config", other, "import", exported});
    ASSERT_EQ(back.exitCode, 0) << back.err;
    TWdListFile read;
    std::string error;
    ASSERT_TRUE(ReadWatchdogList(other, read, error)) << error;
    // The sizes must agree before the loop, which reads the entries by the index of their pair.
    ASSERT_EQ(read.entries.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(read.entries[i].name, cases[i].first);
}

// export --output list.json writes what import list.json reads.
TEST(ListExport, OutputByExtensionImportsBack)
{
    TempDir dir;
    const std::string config = dir.Path() + "/settings.ini";
    WriteAll(config, kBase);
    // No --format is given on either side, so both export and import have to go by the extension.
    for (const char* name : {"list.json", "list.csv"}) {
        const std::string file = dir.Path() + "/" + name;
        const ProgramResult out = RunProgram(SENTROVA_CLI_PATH, {"--config", config, "export", "--output", file});
        ASSERT_EQ(out.exitCode, 0) << out.err;
        // Each format is imported into a new settings file. In a shared one the second import
        // would meet the names of the first and be refused.
        const std::string other = dir.Path() + "/" + name + ".ini";
        const ProgramResult back = RunProgram(SENTROVA_CLI_PATH, {"--config", other, "import", file});
        ASSERT_EQ(back.exitCode, 0) << name << ": " << back.err;
        TWdListFile read;
        std::string error;
        ASSERT_TRUE(ReadWatchdogList(other, read, error)) << error;
        ASSERT_EQ(read.entries.size(), 2u) << name;
        // The second entry is the one checked because its name shows whether $HOME came through
        // both steps unexpanded.
        EXPECT_EQ(read.entries[1].name, "Rack $HOME");
    }
    // The round trip alone would also succeed if export and import both took the .json file for
    // CSV. The opening bracket shows that a JSON list was written.
    EXPECT_EQ(ReadAll(dir.Path() + "/list.json").front(), '[');
}

// The rows have quoted names with a comma and CRLF line ends, and they go into a file that already
// has two watchdogs and hand-kept groups.
TEST(ListImport, TwoHundredRowsOfCsv)
{
    TempDir dir;
    const std::string config = dir.Path() + "/settings.ini";
    WriteAll(config, kBase);
    std::string csv = "name,address,port\r\n";
    for (int i = 0; i < 200; ++i)
        csv += "\"Rack " + std::to_string(i) + ", slot " + std::to_string(i % 7) + "\",10.0." +
               std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) + "," + std::to_string(4000 + i) + "\r\n";
    WriteAll(dir.Path() + "/racks.csv", csv);

    const ProgramResult r = RunProgram(SENTROVA_CLI_PATH, {"--config", config, "import", dir.Path() + "/racks.csv"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Imported 200 watchdogs"), std::string::npos) << r.out;

    TWdListFile list;
    std::string error;
    ASSERT_TRUE(ReadWatchdogList(config, list, error)) << error;
    // The two entries of kBase and the 200 imported ones.
    ASSERT_EQ(list.entries.size(), 202u);
    EXPECT_EQ(list.entries[0].name, "Lab A");
    for (int i = 0; i < 200; ++i) {
        // Imported rows follow the two existing entries in file order, so row i is entry 2 + i.
        const TWdEntry& e = list.entries[2 + i];
        EXPECT_EQ(e.name, "Rack " + std::to_string(i) + ", slot " + std::to_string(i % 7));
        EXPECT_EQ(e.address, "10.0.0." + std::to_string(i % 250 + 1));
        EXPECT_EQ(e.port, 4000u + i);
    }
    const std::string text = ReadAll(config);
    // Calling rfind with position 0 tests whether the text starts this way. All that was there
    // before must stand unchanged at the front, apart from Count, with the new groups after it.
    EXPECT_EQ(text.rfind(kHead + "Count=202\n" + kLabA + kRack + kNotes, 0), 0u);
}

// A list as long as `count`, "Rack 00000" on, each at its own port from `port`.
std::string LongList(long count, long groups, uint16_t port = 4000)
{
    // Count is given separately from the number of groups written, so a file can claim more
    // watchdogs than it spells out.
    std::string text = kHead + "Count=" + std::to_string(count) + "\n";
    // An estimate of the bytes per group, to avoid growing the string again and again. A wrong one
    // costs time, not correctness.
    text.reserve(static_cast<size_t>(groups) * 60);
    char name[32];
    for (long i = 0; i < groups; ++i) {
        // Padding to five digits gives names of equal length, "Rack 00000" to "Rack 09999" for ten
        // thousand entries.
        std::snprintf(name, sizeof name, "Rack %05ld", i);
        // The ports start again after 1000 entries: with the default, entries 999, 1999 and 9999
        // all get 4999. ListScale relies on this when it looks for the last one.
        text += SettingsGroup(static_cast<size_t>(i), {name, "127.0.0.1", port + i % 1000ul});
    }
    return text + kNotes;
}

// A file listing more watchdogs than the loader reads: every writer refuses,
// names the count and the limit, exits 1, and leaves the file to the byte;
// the readers say what they read.
TEST(ListLimit, NoWriterSavesOverAListBeyondTheLimit)
{
    TempDir dir;
    const std::string config = dir.Path() + "/settings.ini";
    // One more than the limit is the smallest count that has to be refused.
    const long beyond = WATCHDOGS_MAX + 1;
    // The groups in between are missing (they load as "New WD"): a file that
    // big costs each run seconds to parse and adds nothing here.
    const std::string text =
        LongList(beyond, 3) + SettingsGroup(WATCHDOGS_MAX, {"Rack " + std::to_string(WATCHDOGS_MAX), "127.0.0.1", 4000});
    WriteAll(config, text);
    WriteAll(dir.Path() + "/more.csv", "name,address,port\nExtra,10.0.0.9,80\n");
    // Writers and readers share this part of the message and differ only in what follows it.
    const std::string limit = config + " lists " + std::to_string(beyond) + " watchdogs, more than the " +
                              std::to_string(WATCHDOGS_MAX) + " this program reads";
    // A --replace import does not need the old entries, yet it is refused too. The second remove
    // names a watchdog that is in the file but past the limit, so the answer has to be about the
    // limit and not that there is no such name.
    const std::vector<std::vector<std::string>> writers = {
        {"add", "New", "127.0.0.1:999"},
        {"remove", "Rack 00000"},
        {"remove", "Rack " + std::to_string(WATCHDOGS_MAX)},  // beyond what was read
        {"rename", "Rack 00001", "Renamed"},
        {"edit", "Rack 00002", "--port", "81"},
        {"import", dir.Path() + "/more.csv"},
        {"import", dir.Path() + "/more.csv", "--replace"},
    };
    for (const auto& command : writers) {
        std::vector<std::string> args = {"--config", config};
        args.insert(args.end(), command.begin(), command.end());
        const ProgramResult r = RunProgram(SENTROVA_CLI_PATH, args, std::chrono::seconds(60));
        ASSERT_FALSE(r.killed) << command[0];
        // The arguments are fine and the file is the obstacle, so the status is 1 and not the 2
        // that the table expects for refused arguments.
        EXPECT_EQ(r.exitCode, 1) << command[0] << " " << command[1] << ": " << r.err;
        EXPECT_EQ(r.out, "") << command[0];
        // The whole of stderr is compared, so no further message, such as one about an unknown
        // name, may come with it.
        EXPECT_EQ(r.err, "sentrova-cli: " + limit + "; nothing was written\n") << command[0];
        // Comparing inside EXPECT_TRUE keeps a failure down to the command's name instead of
        // printing both texts.
        EXPECT_TRUE(ReadAll(config) == text) << command[0] << " " << command[1] << " changed the file";
        EXPECT_FALSE(fs::exists(config + ".bak")) << command[0];
    }

    // The readers, unlike the writers, name how many entries they did read.
    const std::string cut = "sentrova-cli: " + limit + "; only the first " + std::to_string(WATCHDOGS_MAX) +
                            " were read";
    // The list still arrives as complete JSON on stdout although the exit status is 1, so a caller
    // has to look at the status to know that it was cut.
    const ProgramResult list = RunProgram(SENTROVA_CLI_PATH, {"--config", config, "list", "--json"},
                                          std::chrono::seconds(60));
    EXPECT_EQ(list.exitCode, 1);
    EXPECT_EQ(list.err, cut + "\n");
    const auto json = nlohmann::json::parse(list.out);
    ASSERT_EQ(json["watchdogs"].size(), static_cast<size_t>(WATCHDOGS_MAX));
    EXPECT_EQ(json["watchdogs"][2]["name"], "Rack 00002");
    // The last entry read has index WATCHDOGS_MAX - 1 and no group in the file, so it gets the
    // default name. The group that does exist at index WATCHDOGS_MAX must not appear here.
    EXPECT_EQ(json["watchdogs"].back()["name"], "New WD");

    // Unlike list, export gives nothing at all: a shortened file would look like a complete one to
    // whoever reads it later.
    const ProgramResult out = RunProgram(SENTROVA_CLI_PATH, {"--config", config, "export", "--output",
                                                             dir.Path() + "/out.csv"}, std::chrono::seconds(60));
    EXPECT_EQ(out.exitCode, 1);
    EXPECT_EQ(out.err, cut + "; nothing was exported\n");
    EXPECT_FALSE(fs::exists(dir.Path() + "/out.csv"));

    // The name does exist in the file, only past the limit. The message therefore adds the limit
    // to the usual "no such name", and the status is 2 as for any unknown name.
    const ProgramResult status = RunProgram(SENTROVA_CLI_PATH, {"--config", config, "status",
                                            "Rack " + std::to_string(WATCHDOGS_MAX)}, std::chrono::seconds(60));
    EXPECT_EQ(status.exitCode, 2);
    EXPECT_NE(status.err.find("no such name among the watchdogs read, and not HOST:PORT (" + limit), std::string::npos)
        << status.err;
    // The readers have run since the last comparison, and they must not change the file either.
    EXPECT_TRUE(ReadAll(config) == text);
}

// Ten thousand watchdogs in each list command: nothing of them is lost or
// cut, and the last one is reached by name.
TEST(ListScale, TenThousandWatchdogsInEveryCommand)
{
    // The checks on names and indexes below depend on this number: entries 0 to 9999 are the
    // original ones, and whatever is added starts at 10000.
    constexpr long kCount = 10000;
    // Generous limits: a sanitizer build is many times slower, and this
    // test is about what the commands keep, not how fast.
    const auto limit = std::chrono::seconds(120);
    TempDir dir;
    // status talks to a watchdog, so the entry it is asked for needs a running one behind it.
    WdsimProcess sim;
    ASSERT_TRUE(sim.Ok());
    const std::string config = dir.Path() + "/settings.ini";
    std::string text = LongList(kCount, kCount);
    // The last one is the simulator.
    const std::string last = "Rack 09999";
    // Ten entries have port 4999, so the search runs from the end to hit the last of them, entry
    // 9999. The 10 is the length of "Port=4999\n". If LongList gave out other ports, nothing would
    // be found and replace would throw.
    text.replace(text.rfind("Port=4999\n"), 10, "Port=" + std::to_string(sim.Port()) + "\n");
    WriteAll(config, text);

    const ProgramResult list = RunProgram(SENTROVA_CLI_PATH, {"--config", config, "list", "--json"}, limit);
    ASSERT_EQ(list.exitCode, 0) << list.err;
    const auto json = nlohmann::json::parse(list.out);
    ASSERT_EQ(json["watchdogs"].size(), static_cast<size_t>(kCount));
    // The right last name together with the right size shows that the end of the list was not cut
    // off.
    EXPECT_EQ(json["watchdogs"].back()["name"], last);

    // Looks up the last entry, which a search that stopped early would miss.
    const ProgramResult status = RunProgram(SENTROVA_CLI_PATH, {"--config", config, "status", last, "--json"}, limit);
    ASSERT_EQ(status.exitCode, 0) << status.err;
    EXPECT_EQ(nlohmann::json::parse(status.out)["name"], last);

    const ProgramResult add = RunProgram(SENTROVA_CLI_PATH, {"--config", config, "add", "New", "127.0.0.1:999"}, limit);
    ASSERT_EQ(add.exitCode, 0) << add.err;
    std::string csv = "name,address,port\n";
    for (int i = 0; i < 100; ++i)
        csv += "Imported " + std::to_string(i) + ",10.0.1." + std::to_string(i + 1) + ",80\n";
    WriteAll(dir.Path() + "/more.csv", csv);
    const ProgramResult import = RunProgram(SENTROVA_CLI_PATH, {"--config", config, "import", dir.Path() + "/more.csv"}, limit);
    ASSERT_EQ(import.exitCode, 0) << import.err;
    TWdListFile after;
    std::string error;
    ASSERT_TRUE(ReadWatchdogList(config, after, error)) << error;
    // The 10000 original entries, one from add and 100 from import make 10101.
    ASSERT_EQ(after.entries.size(), static_cast<size_t>(kCount + 101));
    char name[32];
    for (long i = 0; i < kCount; ++i) {
        std::snprintf(name, sizeof name, "Rack %05ld", i);
        // An ASSERT, because one lost entry would shift all those after it and otherwise report
        // thousands of failures.
        ASSERT_EQ(after.entries[static_cast<size_t>(i)].name, name);
    }
    // The added watchdog follows the originals at index 10000, and the imported ones take 10001 to
    // 10100.
    EXPECT_EQ(after.entries[kCount].name, "New");
    EXPECT_EQ(after.entries.back().name, "Imported 99");

    const std::string sd = dir.Path() + "/sd.json";
    const ProgramResult prom = RunProgram(SENTROVA_CLI_PATH, {"--config", config, "export", "--format",
                                                              "prometheus-sd", "--output", sd}, limit);
    ASSERT_EQ(prom.exitCode, 0) << prom.err;
    const auto targets = nlohmann::json::parse(ReadAll(sd));
    // The names are all different and the addresses usable, so the export leaves none out and its
    // targets keep the order of the list.
    ASSERT_EQ(targets.size(), static_cast<size_t>(kCount + 101));
    EXPECT_EQ(targets[static_cast<size_t>(kCount - 1)]["targets"][0], last);
}

// A change of the list writes the lines that change: an entry kept by hand
// with blanks around '=' stays as it was when another is added or removed.
TEST(ListEdit, EntriesThatStayKeepTheirLines)
{
    TempDir dir;
    const std::string config = dir.Path() + "/settings.ini";
    // The values equal those of kLabA but the bytes do not, so a program that wrote this group
    // anew would be noticed.
    const std::string byHand = "[Watchdog0]\nName = Lab A\nAddress = 127.0.0.1\nPort = 4000\n";
    WriteAll(config, kHead + "Count=2\n" + byHand + kRack + kNotes);
    const ProgramResult add = RunProgram(SENTROVA_CLI_PATH, {"--config", config, "add", "New", "10.0.0.9:80"});
    ASSERT_EQ(add.exitCode, 0) << add.err;
    // Only the Count line differs, and the new group stands at the end of the file.
    EXPECT_EQ(ReadAll(config),
              kHead + "Count=3\n" + byHand + kRack + kNotes + SettingsGroup(2, {"New", "10.0.0.9", 80}));
    const ProgramResult remove = RunProgram(SENTROVA_CLI_PATH, {"--config", config, "remove", "Rack $HOME"});
    ASSERT_EQ(remove.exitCode, 0) << remove.err;
    // Removing entry 1 moves "New" from index 2 into group 1, in the place where the removed group
    // stood. Group 2 stays as it was, but Count=2 no longer covers it. Group 0 did not move and
    // keeps its blanks.
    EXPECT_EQ(ReadAll(config), kHead + "Count=2\n" + byHand + SettingsGroup(1, {"New", "10.0.0.9", 80}) + kNotes +
                                   SettingsGroup(2, {"New", "10.0.0.9", 80}));
}

// Each of two shells adds 40 watchdogs, one sentrova-cli after the other,
// both at once: every add lands.
TEST(ListLock, TwoWritersAtOnceLoseNothing)
{
    TempDir dir;
    const std::string config = dir.Path() + "/settings.ini";
    // The file has no [Watchdogs] group yet, so the first add to get the lock also has to create
    // it.
    WriteAll(config, kNotes);
    // With sh -c the arguments after the script become $0 and $1, here the program and the
    // settings file, so their paths need no escaping. The prefix is pasted into the script text
    // and has to stay free of characters the shell treats specially.
    auto writer = [&](const std::string& prefix) {
        // The first failed add ends the loop and gives the shell status 1. Only stdout is dropped,
        // so the reason remains in stderr for the failure message. The ports run from 4000 to
        // 4039.
        const std::string script = "i=0; while [ $i -lt 40 ]; do \"$0\" --config \"$1\" add " + prefix +
                                   "$i 10.0.0.1:$((4000 + i)) >/dev/null || exit 1; i=$((i + 1)); done";
        return RunProgram("/bin/sh", {"-c", script, SENTROVA_CLI_PATH, config}, std::chrono::seconds(120));
    };
    ProgramResult first;
    // The thread writes `first`, which must not be read before the join below.
    std::thread other([&] { first = writer("east-"); });
    const ProgramResult second = writer("west-");
    // Joined before any check that could leave the test, since destroying a thread that is still
    // joinable ends the whole test program.
    other.join();
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(second.exitCode, 0) << second.err;

    TWdListFile list;
    std::string error;
    ASSERT_TRUE(ReadWatchdogList(config, list, error)) << error;
    // Twice 40. If one writer saved a list it had read before the other's change, an entry would
    // be missing here.
    ASSERT_EQ(list.entries.size(), 80u);
    std::vector<std::string> names;
    for (const TWdEntry& e : list.entries)
        names.push_back(e.name);
    // How the two writers take turns is open, so each name is counted wherever it stands instead
    // of being expected at an index.
    for (const char* prefix : {"east-", "west-"})
        for (int i = 0; i < 40; ++i)
            EXPECT_EQ(std::count(names.begin(), names.end(), prefix + std::to_string(i)), 1) << prefix << i;
    // The new group goes after the text that was there, and its Count must agree with the 80
    // entries.
    EXPECT_EQ(ReadAll(config).rfind(kNotes + "[Watchdogs]\nCount=80\n", 0), 0u);
}

// A writer waits while another holds the lock, then goes on with the file as
// the other left it.
TEST(ListLock, AWriterWaitsForTheLock)
{
    TempDir dir;
    const std::string config = dir.Path() + "/settings.ini";
    WriteAll(config, kBase);
    auto holder = std::make_unique<TSettingsLock>();
    std::string error;
    // A wait of zero is enough because nobody else holds the lock yet. It has to be held before
    // the program starts, or there would be nothing to wait for.
    ASSERT_TRUE(holder->Acquire(config, std::chrono::milliseconds(0), error)) << error;
    // The pause gives the program started below time to reach the lock while it is still held.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        // What the holder wrote before letting go is what the waiting writer sees.
        WriteAll(config, kHead + "Count=1\n" + kLabA);
        // Released only after the write. The other way round the waiting program could read the
        // old text, and its own change could be overwritten.
        holder->Release();
    });
    const ProgramResult r = RunProgram(SENTROVA_CLI_PATH, {"--config", config, "add", "Late", "10.0.0.5:80"});
    // The thread uses the test's local variables by reference, so it has to finish before an
    // ASSERT can leave the test.
    release.join();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // "Late" becomes group 1 because the holder left one watchdog. A program that had read the
    // file before waiting would bring back "Rack $HOME" and the notes and write Count=3.
    EXPECT_EQ(ReadAll(config), kHead + "Count=2\n" + kLabA + SettingsGroup(1, {"Late", "10.0.0.5", "80"}));
}

// A new user's first add and import, as an installed program runs them: no
// writable directory beside the program, no configuration directory yet. Both
// make it, private, and write the file there.
TEST(ListFirstRun, AddAndImportMakeTheUsersPrivateDirectory)
{
    const char* const runuser = "/usr/sbin/runuser";
    // Only root can switch to another user without a password and give the directory away.
    // Elsewhere the test counts as skipped, not as failed.
    if (geteuid() != 0 || access(runuser, X_OK) != 0)
        GTEST_SKIP() << "needs root and runuser to run as another user";
    // Used for chown and for comparing owners, while runuser goes by the name "nobody". The two
    // have to mean the same account.
    const uid_t nobody = 65534;
    // Each command gets a new home directory. In a shared one the second would find the directory
    // that the first had made.
    for (const char* command : {"add", "import"}) {
        TempDir home;
        // The directory belongs to root at first, and the other user could not create .config in
        // it.
        ASSERT_EQ(chown(home.Path().c_str(), nobody, nobody), 0);
        ASSERT_EQ(access(SENTROVA_CLI_PATH, X_OK), 0);
        WriteAll(home.Path() + "/racks.csv", "name,address,port\nTest,127.0.0.1,47061\n");
        // By the XDG rules an empty XDG_CONFIG_HOME counts as unset, so the settings belong under
        // .config in HOME. Setting both keeps the environment of the test run from choosing
        // another place.
        std::vector<std::string> args = {"-u", "nobody", "--", "/usr/bin/env", "HOME=" + home.Path(),
                                         "XDG_CONFIG_HOME=", SENTROVA_CLI_PATH};
        // Neither command gets --config, so the program has to choose the path itself.
        if (std::string(command) == "add")
            args.insert(args.end(), {"add", "Test", "127.0.0.1:47061"});
        else
            args.insert(args.end(), {"import", home.Path() + "/racks.csv"});
        const ProgramResult r = RunProgram(runuser, args);
        const std::string dir = home.Path() + "/.config/sentrova";
        const std::string file = dir + "/sentrovaSettings.ini";
        EXPECT_EQ(r.exitCode, 0) << command << ": " << r.err;
        // Making the directories is normal on a first run and must not produce a warning.
        EXPECT_EQ(r.err, "") << command;
        // The message names the full path, so it also shows which file the program chose.
        EXPECT_EQ(r.out, std::string(command) == "add"
                             ? "Added \"Test\" (127.0.0.1:47061) to " + file + "\n"
                             : "Imported 1 watchdog from " + home.Path() + "/racks.csv into " + file + "\n")
            << command;
        // Both levels are new, so each has to get the private mode, not just the innermost one.
        for (const std::string& made : {home.Path() + "/.config", dir}) {
            struct stat st {};
            ASSERT_EQ(stat(made.c_str(), &st), 0) << made;
            // The mask drops the file type but keeps the setuid, setgid and sticky bits, so 0700
            // here means that none of those is set either.
            EXPECT_EQ(st.st_mode & 07777, 0700u) << made;
            // The test itself runs as root, so this owner shows that the directory was made by the
            // program under the other account.
            EXPECT_EQ(st.st_uid, nobody) << made;
        }
        TWdListFile list;
        std::string error;
        // Add and import have to lead to the same single entry, so one set of checks serves both.
        ASSERT_TRUE(ReadWatchdogList(file, list, error)) << error;
        ASSERT_EQ(list.entries.size(), 1u) << command;
        EXPECT_EQ(list.entries[0].name, "Test");
        EXPECT_EQ(list.entries[0].port, 47061u);
    }
}

}  // namespace
