// sentrova-cli as an operator runs it: the built program as a child process
// against wdsim. One table over the commands (output, exit status, the frames
// that reached the simulator, the device state afterwards); then the help
// texts and the settings file found beside the program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ProgramRun.h"
#include "ScopedEnv.h"
#include "SentrovaVersion.h"
#include "SettingsText.h"
#include "TempFiles.h"
#include "WdSession.h"
#include "WdsimProcess.h"

namespace fs = std::filesystem;

namespace {

using std::chrono::milliseconds;

// A hand-edited settings file (comment, blanks around '=', a group the
// program does not use, a variable reference): any write-back would change
// its bytes, and its mtime is set far back so that a rewrite shows there too.
std::string WriteSettings(const std::string& path, uint16_t port)
{
    const std::string p = std::to_string(port);
    WriteAll(path, "; kept by hand\n[Options]\nConnectDelay = 100\n[Watchdogs]\nCount=4\n"
                   "[Watchdog0]\nName=Lab A\nAddress=127.0.0.1\nPort=" + p + "\n"
                   "[Watchdog1]\nName=Twin\nAddress=127.0.0.1\nPort=" + p + "\n"
                   "[Watchdog2]\nName=Twin\nAddress=127.0.0.1\nPort=" + p + "\n"
                   "[Watchdog3]\nName=Broken\nAddress=0.0.0.0\nPort=" + p + "\n"
                   "[Notes]\nwho = $HOME\n");
    // utimensat takes the access time first and the modification time second. Both get the same
    // whole second with no nanoseconds, and the returned bytes are the other half of the baseline
    // a test compares with after the run.
    const timespec old[2] = {{1577836800, 0}, {1577836800, 0}};
    utimensat(AT_FDCWD, path.c_str(), old, 0);
    return ReadAll(path);
}

// Gives seconds and nanoseconds, since the callers compare both parts. The zeroed struct keeps the
// result defined when the path has no file.
timespec ModTime(const std::string& path)
{
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mtim;
}

// Asks the simulator over a session of its own, after the program under test has ended. That adds
// a connection and a frame to what wdsim records, which is why CliTable reads both records before
// it calls a case's `more`. A failed request marks the test as failed and still returns, so the
// caller's own checks run as well.
TWDGStatus StatusOf(uint16_t port)
{
    TWdSession client("127.0.0.1", port, milliseconds(3000));
    TWDGStatus s;
    EXPECT_TRUE(client.GetStatus(s)) << client.ErrorText();
    return s;
}

// Reads the whole log as the device holds it, to compare with what the program printed. The status
// comes first because it gives the count; the indices then run from 0 to logEntries - 1, while the
// entry numbers on output start at 1. With an empty log the loop asks nothing and the result is
// empty.
std::vector<TWDLogItemClient> EntriesOf(uint16_t port)
{
    TWdSession client("127.0.0.1", port, milliseconds(3000));
    TWDGStatus s;
    std::vector<TWDLogItemClient> items;
    EXPECT_TRUE(client.GetStatus(s)) << client.ErrorText();
    for (uint32_t i = 0; i < s.logEntries; ++i) {
        TWDLogItemClient e;
        EXPECT_TRUE(client.GetLogEntry(i, e)) << client.ErrorText();
        items.push_back(e);
    }
    return items;
}

// Lines "accept P" that wdsim --connections wrote.
unsigned ConnectionsIn(const std::string& path)
{
    const std::string text = ReadAll(path);
    unsigned n = 0;
    // The search word includes its blank, and each search starts one character past the last hit,
    // so a hit is counted once. A text without the word gives 0.
    for (size_t at = text.find("accept "); at != std::string::npos; at = text.find("accept ", at + 1))
        ++n;
    return n;
}

// Reads a 32-bit number with its lowest byte first: A0 BB 0D 00 is 0x000DBBA0, or 900000. The
// caller must make sure that four bytes follow from `at`. The top byte is widened to unsigned
// before its shift, as a value of 0x80 or more would otherwise run into the sign bit of an int.
uint32_t U32(const std::vector<uint8_t>& f, size_t at)
{
    return f[at] | (f[at + 1] << 8) | (f[at + 2] << 16) | (static_cast<uint32_t>(f[at + 3]) << 24);
}

// What a case's own checks see after the program ended.
struct CliRun {
    // The simulator is still running when a case's checks get this, so they can ask the device
    // through this port for the state the program left behind.
    uint16_t port;
    std::string dir;
    std::vector<std::vector<uint8_t>> frames;  // every frame wdsim received
    ProgramResult result;
    unsigned connections = 0;  // accepted by wdsim while the program ran

    // The frames of one command, in the order they arrived; the command is the first byte of a
    // frame. The test for an empty frame has to come before the look at f[0].
    std::vector<std::vector<uint8_t>> Frames(uint8_t command) const
    {
        std::vector<std::vector<uint8_t>> out;
        for (const auto& f : frames)
            if (!f.empty() && f[0] == command)
                out.push_back(f);
        return out;
    }
};

// The audit trail the case's run left: one JSON object per line.
std::vector<nlohmann::json> AuditLines(const CliRun& r)
{
    // CliTable points XDG_STATE_HOME at the `state` directory below the case's scratch directory,
    // so the trail holds this one run and nothing of the user's. A line that is not JSON makes
    // parse throw, which fails the test.
    std::vector<nlohmann::json> lines;
    std::istringstream in(ReadAll(r.dir + "/state/sentrova/actions.jsonl"));
    std::string line;
    while (std::getline(in, line))
        lines.push_back(nlohmann::json::parse(line));
    return lines;
}

// The one audit line of a case: its action, what was sent and how it ended.
void ExpectOneAudit(const CliRun& r, const char* watchdog, const char* action, const nlohmann::json& sent,
                    const char* result)
{
    // The ASSERT leaves this helper and not the test that called it, but it does keep lines[0]
    // from being read when the trail is empty. `watchdog` is the settings file's name for the
    // target: "Lab A" when the case named it so, and empty when it gave HOST:PORT.
    const auto lines = AuditLines(r);
    ASSERT_EQ(lines.size(), 1u);
    const nlohmann::json& a = lines[0];
    EXPECT_EQ(a["program"], "sentrova-cli");
    EXPECT_EQ(a["watchdog"], watchdog);
    EXPECT_EQ(a["address"], "127.0.0.1:" + std::to_string(r.port));
    EXPECT_EQ(a["action"], action);
    // The whole object is compared, so a field that was recorded but not sent by the command fails
    // here just as a missing one does.
    EXPECT_EQ(a["sent"], sent);
    EXPECT_EQ(a["result"], result);
    // User and host depend on the machine the tests run on, so these are held to being non-empty,
    // and the times below to their type and form: UTC with three digits of milliseconds and a
    // closing Z.
    EXPECT_FALSE(a["user"].get<std::string>().empty());
    EXPECT_FALSE(a["host"].get<std::string>().empty());
    EXPECT_TRUE(a["unix_ms"].is_number_integer());
    EXPECT_TRUE(std::regex_match(a["time"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
}

// The one settings frame a case sent: its mask and value bytes.
void ExpectOneSettingsFrame(const CliRun& r, uint32_t mask, size_t valueAt, uint32_t value)
{
    // The frame as these checks read it: the command in byte 0, the mask in bytes 2 to 5, then the
    // values. Offsets 6 (reset time) and 14 (trigger time) hold four-byte numbers; the other
    // offsets the cases use, 10, 12 and 13, hold a single byte. Setting the trigger time to 900000
    // thus fills bytes 14 to 17 and has to leave 6 to 13 at zero.
    const auto set = r.Frames(cmdSetSettings);
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(U32(set[0], 2), mask);
    if (valueAt == 6 || valueAt == 14) {
        EXPECT_EQ(U32(set[0], valueAt), value);
    } else {
        EXPECT_EQ(set[0][valueAt], value);
    }
    // Bytes of the fields outside the mask stay zero.
    for (size_t at = 6; at < 18; ++at) {
        // A byte belongs to the field when it is its first one or, for the two four-byte fields,
        // one of the three after it. For valueAt 14 that is 14 to 17, for valueAt 10 just byte 10.
        // All the others up to 17 must be zero, so a value sent without its mask bit is noticed.
        const bool inField = at == valueAt || ((valueAt == 6 || valueAt == 14) && at > valueAt && at < valueAt + 4);
        if (!inField) {
            EXPECT_EQ(set[0][at], 0) << "byte " << at;
        }
    }
}

// The text format's line for one entry. Day and month are stored from 0 and the year from 2000, so
// day 0, month 0, year 24 is printed as 01/01/2024. Adding an unsigned constant, even 0u, also
// gives the argument the type that %u needs, and the braces of unsigned{...} would not compile if
// a value could be cut short.
std::string WindowLine(const TWDLogItemClient& e)
{
    char line[120];
    std::snprintf(line, sizeof line, "%04u: Cntr %04u, Run Time %9u s at %02u/%02u/%4u %02u:%02u:%02u\n",
                  unsigned{e.entryNumber}, unsigned{e.counter}, unsigned{e.runTime}, e.day + 1u, e.month + 1u,
                  e.year + 2000u, e.hour + 0u, e.minute + 0u, e.second + 0u);
    return line;
}

// The same entry as a CSV row, with the same offsets for the date but written year first. The date
// is the last column and has no comma in it, which the LogJson case relies on to cut it out of the
// row.
std::string CsvRow(const TWDLogItemClient& e)
{
    char line[120];
    std::snprintf(line, sizeof line, "%u,%u,%u,%04u-%02u-%02uT%02u:%02u:%02u\n", unsigned{e.entryNumber},
                  unsigned{e.counter}, unsigned{e.runTime}, e.year + 2000u, e.month + 1u, e.day + 1u, e.hour + 0u,
                  e.minute + 0u, e.second + 0u);
    return line;
}

// A `setup` for the cases that need an empty log. It changes the device through the protocol, so
// its frames reach the simulator's record too; CliTable empties that record before the program
// starts.
void ClearLogOf(uint16_t port)
{
    TWdSession client("127.0.0.1", port, milliseconds(3000));
    ASSERT_TRUE(client.ClearLog()) << client.ErrorText();
}

// A `setup` that switches stop resets on while the simulator runs. The mask names that one field,
// so the unset rest of `v` is not part of the request.
void SetStopResets(uint16_t port)
{
    TWdSession client("127.0.0.1", port, milliseconds(3000));
    TWDGStatus v;
    v.stopResets = 1;
    ASSERT_TRUE(client.SetSettings(sfStopResets, v)) << client.ErrorText();
}

// One row of the table: what to start, what to run and what must come of it. The members from
// `setup` on have defaults, so a row that needs no more can end after `err`. Plain function
// pointers are enough, because the lambdas in the rows capture nothing and convert to them.
struct CliCase {
    const char* name;
    // Appended after CliTable's own options, and the later one counts: a row with "--log-entries",
    // "5" gets five entries although 3 was given before it.
    std::vector<std::string> sim;   // wdsim options besides the log, comm port and record
    std::vector<std::string> args;  // {T} HOST:PORT of the simulator, {CFG} settings file, {DIR} scratch dir
    int exit;
    // The expression must match the output from its first to its last character, line ends
    // included, so a stray extra line fails the case. An empty expression demands an empty stdout.
    const char* out;  // regular expression for the whole stdout; null: not checked
    const char* err;  // text stderr must contain; null: stderr must be empty
    void (*setup)(uint16_t port) = nullptr;
    void (*more)(const CliRun& run) = nullptr;
    // Compared just when wdsim received at least one frame. A case that is refused before it
    // connects, such as ResetNeedsYes, may therefore keep the default of 1.
    unsigned connections = 1;  // a command that reached the simulator opened this many
};

// GoogleTest finds this by its name and argument type and uses it to print the parameter. Without
// it, a failure would show the bytes of the struct in place of the case's name.
void PrintTo(const CliCase& c, std::ostream* os)
{
    *os << c.name;
}

// Values the simulator starts with are written out; what moves while it runs (triggers, last
// trigger, minutes and seconds of the run time) is left as \d+. The cases that change a setting
// compare with these starting values: trigger time 600000, reset time 900000, beeping on, 3
// resets.
const char* const kStatusText =
    R"re(Watchdog: +127\.0\.0\.1:\d+
Address: +127\.0\.0\.1
Port: +\d+
Comm\. port: +ttyS4
Runtime: +\d+ s: 1 y 2 m 3 d, 4 h \d+ m \d+ s
Triggers count: +\d+
Last trigger time: +\d+ ms
Resets count: +3
Trigger time: +600000
Reset Time: +900000
Beeping: +on
Stop Resets: +off
Reset log: +3 entries
)re";

// The output of a check without thresholds, so resets=3c has no warning or critical range behind
// it. It also serves the case where the device reports 2 for stop resets, which must print exactly
// as off does.
const char* const kCheckOk =
    R"re(WATCHDOG OK - 127\.0\.0\.1:\d+: resets 3, triggers \d+, stop resets off \| resets=3c triggers=\d+c log_entries=3 run_time=\d+s
)re";

// Each row becomes a test of its own with a fresh simulator and scratch directory, so rows do not
// depend on their order. A row's name becomes part of the test's name, so it must be unique and
// made of letters and digits. wdsim starts with three log entries and three resets, which is where
// most of the expected numbers come from.
const CliCase kCases[] = {
    // status
    {"StatusText", {}, {"status", "{T}"}, 0, kStatusText, nullptr},
    {"StatusJsonByName", {}, {"--config", "{CFG}", "status", "Lab A", "--json"}, 0, nullptr, nullptr, nullptr,
     [](const CliRun& r) {
         const auto j = nlohmann::json::parse(r.result.out);
         std::vector<std::string> keys;
         for (auto it = j.begin(); it != j.end(); ++it)
             keys.push_back(it.key());
         // nlohmann::json sorts keys; the order on output is checked below.
         EXPECT_EQ(keys, (std::vector<std::string>{"address", "beeping", "comm_port", "last_trigger_time",
                                                   "log_entries", "name", "port", "reset_time", "resets",
                                                   "run_time", "stop_resets", "trigger_time", "triggers"}));
         // The parsed object has lost the order of the keys, so it is checked in the raw text by
         // comparing where two pairs of keys first occur.
         EXPECT_LT(r.result.out.find("\"name\""), r.result.out.find("\"address\""));
         EXPECT_LT(r.result.out.find("\"reset_time\""), r.result.out.find("\"log_entries\""));
         EXPECT_EQ(j["name"], "Lab A");
         EXPECT_EQ(j["address"], "127.0.0.1");
         EXPECT_EQ(j["port"], r.port);
         EXPECT_EQ(j["comm_port"], "ttyS4");
         EXPECT_TRUE(j["run_time"].is_number_unsigned());
         // A lower bound, because the simulator's clock runs on until the program asks. 36993906 s
         // is 428 days, 4 h, 5 m and 6 s; with years of 365 and months of 30 days that is the "1 y
         // 2 m 3 d, 4 h" of kStatusText. Triggers and the last trigger time below are bounded in
         // the same way instead of compared.
         EXPECT_GE(j["run_time"].get<uint32_t>(), 36993906u);
         EXPECT_EQ(j["resets"], 3);
         EXPECT_GE(j["triggers"].get<uint32_t>(), 1000u);
         EXPECT_EQ(j["trigger_time"], 600000);
         EXPECT_LT(j["last_trigger_time"].get<uint32_t>(), 1000u);
         EXPECT_EQ(j["reset_time"], 900000);
         // A JSON boolean equals neither a number nor a string, so this also fails if the switch
         // were printed as 1 or "on".
         EXPECT_EQ(j["beeping"], true);
         EXPECT_EQ(j["stop_resets"], false);
         EXPECT_EQ(j["log_entries"], 3);
     }},
    // A switch byte is on only as 1: a device reporting 2 has both off.
    {"StatusSwitchBytesTwo", {"--beeping", "2", "--stop-resets", "2"}, {"status", "{T}", "--json"}, 0, nullptr,
     nullptr, nullptr,
     [](const CliRun& r) {
         const auto j = nlohmann::json::parse(r.result.out);
         EXPECT_EQ(j["beeping"], false);
         EXPECT_EQ(j["stop_resets"], false);
     }},
    // Several at once, or every one of the file: a line each, in order; an
    // entry that cannot be asked has its reason on its line, and exit 1.
    {"StatusEveryWatchdog", {}, {"--config", "{CFG}", "status"}, 1,
     R"re(Lab A \(127\.0\.0\.1:\d+\): resets 3, triggers \d+, last trigger \d+ ms, run time \d+ s, trigger time 600000, reset time 900000, beeping on, stop resets off, log 3 entries, comm port ttyS4
Twin \(127\.0\.0\.1:\d+\): resets 3, .*
Twin \(127\.0\.0\.1:\d+\): resets 3, .*
Broken \(0\.0\.0\.0:\d+\): address 0\.0\.0\.0 is this machine, not a watchdog server
)re",
     nullptr, nullptr, nullptr, 3},
    {"StatusSeveralJson", {}, {"--config", "{CFG}", "status", "{T}", "Lab A", "--json"}, 0, nullptr, nullptr,
     nullptr,
     [](const CliRun& r) {
         // With several targets the output is one object per line and not one array, so it is
         // parsed line by line. A line break inside an object would make parse throw.
         std::istringstream in(r.result.out);
         std::vector<nlohmann::json> lines;
         for (std::string line; std::getline(in, line);)
             lines.push_back(nlohmann::json::parse(line));
         ASSERT_EQ(lines.size(), 2u) << r.result.out;
         // A target given by address has no name in the settings file and goes by its HOST:PORT.
         // The lines come in the order of the arguments, although both targets are the same
         // simulator.
         EXPECT_EQ(lines[0]["name"], "127.0.0.1:" + std::to_string(r.port));
         EXPECT_EQ(lines[1]["name"], "Lab A");
         for (const auto& j : lines) {
             EXPECT_EQ(j["resets"], 3);
             EXPECT_EQ(j["port"], r.port);
         }
     },
     2},
    {"StatusSeveralOneUnknown", {}, {"--config", "{CFG}", "status", "Lab A", "Lab B"}, 2, "",
     "unknown watchdog \"Lab B\"", nullptr, [](const CliRun& r) { EXPECT_TRUE(r.frames.empty()); }, 0},
    {"StatusRefused", {"--fault", "refuse"}, {"status", "{T}"}, 1, "", "connection refused"},
    {"StatusNeverAnswered", {"--fault", "silent"}, {"--timeout", "0.5", "status", "{T}"}, 1, "",
     "no reply within 0.5 s"},
    // A server that sends without pause is given the same time as a silent one.
    {"StatusFlooded", {"--fault", "flood"}, {"--timeout", "0.5", "status", "{T}"}, 1, "",
     " invalid frames, no valid reply within 0.5 s"},
    {"LogFlooded", {"--fault", "flood"}, {"--timeout", "0.5", "log", "{T}"}, 1, "",
     " invalid frames, no valid reply within 0.5 s"},
    {"ResetFlooded", {"--fault", "flood"}, {"--timeout", "0.5", "reset", "{T}", "--yes"}, 1, "",
     " invalid frames, no valid reply within 0.5 s"},

    // set: only the given fields, then read back
    {"SetOneField", {}, {"set", "{T}", "--trigger-time", "900000"}, 0, "trigger_time: 900000\n", nullptr, nullptr,
     [](const CliRun& r) {
         // First what went over the wire, then what the device made of it. The trigger time goes
         // from 600000 to 900000, while the reset time of 900000 and beeping 1 are the values the
         // simulator started with and must still be there.
         ExpectOneSettingsFrame(r, sfTriggerTime, 14, 900000);
         const TWDGStatus s = StatusOf(r.port);
         EXPECT_EQ(s.triggerTime, 900000u);
         EXPECT_EQ(s.resetTime, 900000u);
         EXPECT_EQ(s.beeping, 1);
     }},
    {"SetSwitchByName", {}, {"set", "Lab A", "--beeping", "off", "--config", "{CFG}"}, 0, "beeping: off\n", nullptr,
     nullptr,
     [](const CliRun& r) {
         // "off" travels as a 0 at offset 10, a value that looks like an untouched field; the mask
         // is what tells the device to take it. The audit line keeps the number 0 as well, and the
         // name Lab A because the target was given by name.
         ExpectOneSettingsFrame(r, sfBeeping, 10, 0);
         EXPECT_EQ(StatusOf(r.port).beeping, 0);
         EXPECT_EQ(StatusOf(r.port).triggerTime, 600000u);
         ExpectOneAudit(r, "Lab A", "set", {{"beeping", 0}}, "ok");
     }},
    {"SetResetTime", {}, {"set", "{T}", "--reset-time", "45000"}, 0, "reset_time: 45000\n", nullptr, nullptr,
     [](const CliRun& r) { ExpectOneSettingsFrame(r, sfResetTime, 6, 45000); }},
    {"SetNotApplied",
     {"--fault", "ignore-settings"},
     {"set", "{T}", "--trigger-time", "900000", "--stop-resets", "on"},
     1,
     "",
     "trigger_time: sent 900000, device has 600000\nstop_resets: sent on, device has off\n", nullptr,
     [](const CliRun& r) {
         // The simulator takes the frame and changes nothing, so it is the read-back that finds
         // the difference. The audit line then holds both what was sent and, per field, the pair
         // of sent and device value. In these nested braces a list made up of pairs that begin
         // with a string becomes a JSON object, not an array.
         ExpectOneAudit(r, "", "set", {{"trigger_time", 900000}, {"stop_resets", 1}}, "not_applied");
         EXPECT_EQ(AuditLines(r)[0]["differences"],
                   nlohmann::json({{"trigger_time", {{"sent", 900000}, {"device", 600000}}},
                                   {"stop_resets", {{"sent", 1}, {"device", 0}}}}));
     }},
    // A device that keeps 2 for "off" has taken "off".
    {"SetOffHeldAsTwo", {"--stop-resets", "2", "--fault", "ignore-settings"}, {"set", "{T}", "--stop-resets", "off"},
     0, "stop_resets: off\n", nullptr, nullptr,
     [](const CliRun& r) { ExpectOneAudit(r, "", "set", {{"stop_resets", 0}}, "ok"); }},
    {"SetNothing", {}, {"set", "{T}"}, 2, "", "nothing to set", nullptr,
     [](const CliRun& r) { EXPECT_TRUE(r.frames.empty()); }},
    {"SetOutOfRange", {}, {"set", "{T}", "--trigger-time", "5"}, 2, "", "--trigger-time", nullptr,
     [](const CliRun& r) { EXPECT_TRUE(r.frames.empty()); }},

    // actions: nothing without --yes
    {"ResetNeedsYes", {}, {"reset", "{T}"}, 2, "", "--yes", nullptr,
     [](const CliRun& r) {
         // The missing --yes is noticed before a connection is opened, so the simulator has seen
         // no frame at all, not even a status request.
         EXPECT_TRUE(r.frames.empty());
         EXPECT_TRUE(AuditLines(r).empty());  // nothing done, nothing recorded
     }},
    {"Reset", {}, {"reset", "{T}", "--yes"}, 0, R"re(127\.0\.0\.1:\d+: reset acknowledged
)re", nullptr, nullptr,
     [](const CliRun& r) {
         // A reset is a settings frame too, with a 1 at offset 12. The simulator counts it, so the
         // three resets it started with become four.
         ExpectOneSettingsFrame(r, sfResetNow, 12, 1);
         EXPECT_EQ(StatusOf(r.port).resetsCount, 4u);
         ExpectOneAudit(r, "", "reset", {{"reset_now", 1}}, "ok");
     }},
    {"ClearCountersNeedsYes", {}, {"clear-counters", "{T}"}, 2, "", "--yes", nullptr,
     [](const CliRun& r) { EXPECT_TRUE(r.frames.empty()); }},
    {"ClearCounters", {}, {"clear-counters", "{T}", "--yes"}, 0, R"re(.*: counters cleared \(resets 0, triggers \d+\)
)re", nullptr, nullptr,
     [](const CliRun& r) {
         // The same kind of frame with its 1 at offset 13. The resets must read 0 afterwards; the
         // triggers go on counting, so the expected output leaves their number open.
         ExpectOneSettingsFrame(r, sfClearCounters, 13, 1);
         EXPECT_EQ(StatusOf(r.port).resetsCount, 0u);
     }},
    {"ClearCountersNotApplied", {"--fault", "ignore-settings"}, {"clear-counters", "{T}", "--yes"}, 1, "",
     "still reports 3 resets", nullptr,
     [](const CliRun& r) {
         // The command reads the status again after the request and finds 3 resets where 0 was
         // due. The audit line records that as not_applied, with the device's count under
         // resets_count.
         ExpectOneAudit(r, "", "clear_counters", {{"clear_counters", 1}}, "not_applied");
         EXPECT_EQ(AuditLines(r)[0]["differences"]["resets_count"]["device"], 3);
     }},
    {"ClearLogNeedsYes", {}, {"clear-log", "{T}"}, 2, "", "--yes", nullptr,
     [](const CliRun& r) { EXPECT_TRUE(r.frames.empty()); }},
    {"ClearLog", {}, {"clear-log", "{T}", "--yes"}, 0, R"re(.*: reset log cleared
)re", nullptr, nullptr,
     [](const CliRun& r) {
         // Clearing the log is a command of its own and not a settings frame. It carries no
         // values, hence the empty object as what was sent.
         EXPECT_EQ(r.Frames(cmdClearLog).size(), 1u);
         EXPECT_EQ(StatusOf(r.port).logEntries, 0u);
         ExpectOneAudit(r, "", "clear_log", nlohmann::json::object(), "ok");
     }},

    // log in three formats
    {"LogText", {}, {"log", "{T}"}, 0, nullptr, nullptr, nullptr,
     [](const CliRun& r) {
         // The expected text is built from the entries the device itself gives, so run times and
         // dates need not be known here. The expression below asks for exactly three lines in
         // addition, so that two empty texts could not pass as equal.
         std::string expected;
         for (const auto& e : EntriesOf(r.port))
             expected += WindowLine(e);
         EXPECT_EQ(r.result.out, expected);
         EXPECT_TRUE(std::regex_match(r.result.out, std::regex(R"re((\d{4}: Cntr \d{4}, Run Time +\d+ s at \d\d/\d\d/\d{4} \d\d:\d\d:\d\d
){3})re")));
     }},
    {"LogFrom", {}, {"log", "{T}", "--from", "2"}, 0, R"re(0002: .*
0003: .*
)re", nullptr, nullptr,
     [](const CliRun& r) {
         // Entry 1 must not be fetched and then dropped: for --from 2 of 3 there are two requests,
         // with the indices 1 and 2 on the wire.
         const auto entries = r.Frames(cmdGetLogEntry);
         ASSERT_EQ(entries.size(), 2u);
         EXPECT_EQ(U32(entries[0], 1), 1u);  // the device counts from 0
     }},
    // Past the end is nothing new, as an incremental script asks for it.
    {"LogFromPastEnd", {}, {"log", "{T}", "--from", "5"}, 0, "No entries\\.\n", nullptr, nullptr,
     [](const CliRun& r) { EXPECT_TRUE(r.Frames(cmdGetLogEntry).empty()); }},
    {"LogFromJustPastEndJson", {}, {"log", "{T}", "--from", "4", "--format", "json"}, 0, "\\[\\]\n", nullptr},
    // The file's extension picks the format unless --format is given; a
    // contradiction is refused before anything is asked.
    {"LogOutputJsonByExtension", {}, {"log", "{T}", "--output", "{DIR}/r3.json"}, 0, "", nullptr, nullptr,
     [](const CliRun& r) {
         const auto j = nlohmann::json::parse(ReadAll(r.dir + "/r3.json"));
         ASSERT_TRUE(j.is_array());
         EXPECT_EQ(j.size(), 3u);
     }},
    {"LogOutputCsvByExtension", {}, {"log", "{T}", "--output", "{DIR}/R3.CSV"}, 0, "", nullptr, nullptr,
     [](const CliRun& r) { EXPECT_EQ(ReadAll(r.dir + "/R3.CSV").rfind("entry,counter,run_time,date\n", 0), 0u); }},
    {"LogOutputOtherExtensionIsText", {}, {"log", "{T}", "--output", "{DIR}/r3.log"}, 0, "", nullptr, nullptr,
     [](const CliRun& r) { EXPECT_EQ(ReadAll(r.dir + "/r3.log").rfind("0001: Cntr 0001", 0), 0u); }},
    {"LogOutputExtensionContradicted", {}, {"log", "{T}", "--format", "text", "--output", "{DIR}/r3.json"}, 2, "",
     "--format text does not match the extension of", nullptr,
     [](const CliRun& r) {
         // The contradiction is found from the arguments alone, so the device is not asked and the
         // output file is not created.
         EXPECT_TRUE(r.frames.empty());
         EXPECT_FALSE(fs::exists(r.dir + "/r3.json"));
     },
     0},
    {"LogCsv", {}, {"log", "{T}", "--format", "csv"}, 0, nullptr, nullptr, nullptr,
     [](const CliRun& r) {
         std::string expected = "entry,counter,run_time,date\n";
         for (const auto& e : EntriesOf(r.port))
             expected += CsvRow(e);
         EXPECT_EQ(r.result.out, expected);
     }},
    {"LogJson", {}, {"log", "{T}", "--format", "json"}, 0, nullptr, nullptr, nullptr,
     [](const CliRun& r) {
         const auto j = nlohmann::json::parse(r.result.out);
         const auto entries = EntriesOf(r.port);
         ASSERT_TRUE(j.is_array());
         ASSERT_EQ(j.size(), entries.size());
         for (size_t i = 0; i < entries.size(); ++i) {
             // Exactly four members, so a field added to the JSON output shows up here even though
             // the checks below would not look at it.
             EXPECT_EQ(j[i].size(), 4u);
             EXPECT_EQ(j[i]["entry"], unsigned{entries[i].entryNumber});
             EXPECT_EQ(j[i]["counter"], unsigned{entries[i].counter});
             EXPECT_EQ(j[i]["run_time"], unsigned{entries[i].runTime});
             // Takes the date out of the CSV row: it starts after the last comma and is 19
             // characters long, as in 2024-01-31T12:00:00. The length leaves out the row's line
             // end.
             std::string row = CsvRow(entries[i]);
             EXPECT_EQ(j[i]["date"], row.substr(row.rfind(',') + 1, 19));
         }
     }},
    {"LogSavedThenCleared", {}, {"log", "{T}", "--format", "csv", "--output", "{DIR}/log.csv", "--clear-after"}, 0,
     "", "saved 3 entries to", nullptr,
     [](const CliRun& r) {
         const std::string saved = ReadAll(r.dir + "/log.csv");
         EXPECT_TRUE(std::regex_match(saved, std::regex(R"re(entry,counter,run_time,date
1,1,\d+,\S+
2,2,\d+,\S+
3,3,\d+,\S+
)re"))) << saved;
         // The clear request is the last request, after every entry.
         ASSERT_FALSE(r.frames.empty());
         EXPECT_EQ(r.Frames(cmdGetLogEntry).size(), 3u);
         EXPECT_EQ(r.Frames(cmdClearLog).size(), 1u);
         // The positions of the last entry request and of the clear request among all recorded
         // frames. The counts above have made sure that both kinds occur, so neither 0 is left
         // standing for a request that was not made.
         size_t lastEntry = 0;
         size_t clear = 0;
         for (size_t i = 0; i < r.frames.size(); ++i) {
             if (r.frames[i][0] == cmdGetLogEntry)
                 lastEntry = i;
             if (r.frames[i][0] == cmdClearLog)
                 clear = i;
         }
         // A clear sent before the last entry was fetched would lose that entry on the device with
         // no copy in the file.
         EXPECT_GT(clear, lastEntry);
         EXPECT_EQ(StatusOf(r.port).logEntries, 0u);
         // Counts the names that begin with log.csv. The saved file itself is one; a leftover such
         // as log.csv.tmp would make it two.
         size_t files = 0;
         for (const auto& f : fs::directory_iterator(r.dir))
             files += f.path().filename().string().rfind("log.csv", 0) == 0 ? 1 : 0;
         EXPECT_EQ(files, 1u) << "a temporary file was left behind";
     }},
    {"LogNotClearedWhenFileFails",
     {},
     {"log", "{T}", "--output", "{DIR}/no-such-dir/log.txt", "--clear-after"},
     1,
     "",
     "was not cleared",
     nullptr,
     [](const CliRun& r) {
         // All three entries were fetched and just the writing failed, for want of the directory.
         // The clear request must then stay unsent, since the device still has the one copy.
         EXPECT_EQ(r.Frames(cmdGetLogEntry).size(), 3u);
         EXPECT_TRUE(r.Frames(cmdClearLog).empty());
         EXPECT_EQ(StatusOf(r.port).logEntries, 3u);
     }},
    {"LogNotClearedWithoutAnswer",
     {"--fault", "silent"},
     {"log", "{T}", "--output", "{DIR}/log.txt", "--clear-after", "--timeout", "0.5"},
     1,
     "",
     "no reply within 0.5 s",
     nullptr,
     [](const CliRun& r) {
         // The simulator takes requests and answers none, so there is nothing to save. Neither an
         // empty file nor a clear request may come of that.
         EXPECT_TRUE(r.Frames(cmdClearLog).empty());
         EXPECT_FALSE(fs::exists(r.dir + "/log.txt"));
     }},
    // One connection per command: a save-and-clear asks status, every entry,
    // status, clear and status on one.
    {"OneConnectionPerCommand",
     {},
     {"log", "{T}", "--output", "{DIR}/log.txt", "--clear-after"},
     0,
     "",
     "saved 3 entries",
     nullptr,
     [](const CliRun& r) {
         // That all this went over one connection is checked by CliTable itself, through the row's
         // default of 1 for `connections`.
         EXPECT_EQ(r.Frames(cmdGetLogEntry).size(), 3u);
         EXPECT_EQ(r.Frames(cmdClearLog).size(), 1u);
         EXPECT_EQ(StatusOf(r.port).logEntries, 0u);
     }},
    // A connection that drops mid-fetch costs a new connection, and the
    // fetch goes on from the next missing entry: conn 1 status and entry 1,
    // conn 2 entries 2 and 3.
    {"LogResumesAfterADrop",
     {"--fault", "close-after", "--close-after", "2"},
     {"log", "{T}", "--format", "csv"},
     0,
     R"re(entry,counter,run_time,date
1,1,\d+,\S+
2,2,\d+,\S+
3,3,\d+,\S+
)re",
     nullptr,
     nullptr,
     [](const CliRun& r) {
         const auto entries = r.Frames(cmdGetLogEntry);
         ASSERT_EQ(entries.size(), 3u);  // none asked twice: the drop came between two exchanges
         // The requests must ask for 0, 1 and 2 in turn, across the change of connection. A fetch
         // that started over after the drop would ask for 0 again.
         for (uint32_t i = 0; i < 3; ++i)
             EXPECT_EQ(U32(entries[i], 1), i);
     },
     2},
    // A server that drops every connection after one exchange: the fetch
    // would need a fourth reconnect for entry 4 of 5, so it gives up and
    // writes nothing. Nothing is cleared.
    {"LogGivesUpAfterThreeReconnects",
     {"--fault", "close-after", "--close-after", "1", "--log-entries", "5"},
     {"log", "{T}", "--output", "{DIR}/log.txt", "--clear-after"},
     1,
     "",
     "cannot read reset-log entry 4 of 5 after 3 reconnects (nothing was written or cleared)",
     nullptr,
     [](const CliRun& r) {
         // With one exchange per connection, the first gives the status and the three reconnects
         // give entries 1, 2 and 3, which makes the four connections this row expects. Entry 4
         // would need a fifth. StatusOf still works on such a server, as it needs a single
         // exchange.
         EXPECT_TRUE(r.Frames(cmdClearLog).empty());
         EXPECT_FALSE(fs::exists(r.dir + "/log.txt"));
         EXPECT_EQ(StatusOf(r.port).logEntries, 5u);
     },
     4},
    // An empty log in each format: said in words, an empty list, the header.
    {"LogEmptyText", {}, {"log", "{T}"}, 0, "No entries\\.\n", nullptr, ClearLogOf},
    {"LogEmptyJson", {}, {"log", "{T}", "--format", "json"}, 0, "\\[\\]\n", nullptr, ClearLogOf},
    {"LogEmptyCsv", {}, {"log", "{T}", "--format", "csv"}, 0, "entry,counter,run_time,date\n", nullptr, ClearLogOf},
    {"LogClearAfterNeedsOutput", {}, {"log", "{T}", "--clear-after"}, 2, "", "--output", nullptr,
     [](const CliRun& r) { EXPECT_TRUE(r.frames.empty()); }},

    // check: thresholds on the resets count (3), stop resets, no answer
    {"CheckOk", {}, {"check", "{T}"}, 0, kCheckOk, nullptr},
    {"CheckOkByName", {}, {"--config", "{CFG}", "check", "Lab A", "-w", "5", "-c", "9"}, 0,
     R"re(WATCHDOG OK - Lab A: resets 3, triggers \d+, stop resets off \| resets=3c;5;9 triggers=\d+c log_entries=3 run_time=\d+s
)re", nullptr},
    {"CheckWarningAbove", {}, {"check", "{T}", "-w", "2"}, 1, R"re(WATCHDOG WARNING - .* \| resets=3c;2 .*
)re", nullptr},
    {"CheckCriticalAbove", {}, {"check", "{T}", "-c", "2"}, 2, R"re(WATCHDOG CRITICAL - .* \| resets=3c;;2 .*
)re", nullptr},
    {"CheckCriticalBeatsWarning", {}, {"check", "{T}", "-w", "2", "-c", "2"}, 2, "WATCHDOG CRITICAL - .*\n", nullptr},
    {"CheckBelowStart", {}, {"check", "{T}", "-w", "4:"}, 1, "WATCHDOG WARNING - .*\n", nullptr},
    {"CheckAtStart", {}, {"check", "{T}", "-w", "3:"}, 0, "WATCHDOG OK - .*\n", nullptr},
    {"CheckNoLowerBound", {}, {"check", "{T}", "-c", "~:2"}, 2, "WATCHDOG CRITICAL - .*\n", nullptr},
    {"CheckNoLowerBoundOk", {}, {"check", "{T}", "-c", "~:3"}, 0, "WATCHDOG OK - .*\n", nullptr},
    {"CheckOutsideRange", {}, {"check", "{T}", "-w", "1:2"}, 1, "WATCHDOG WARNING - .*\n", nullptr},
    {"CheckInsideRangeOk", {}, {"check", "{T}", "-w", "1:5"}, 0, "WATCHDOG OK - .*\n", nullptr},
    {"CheckInsideAt", {}, {"check", "{T}", "-c", "@3:4"}, 2, R"re(WATCHDOG CRITICAL - .*resets=3c;;@3:4 .*
)re", nullptr},
    {"CheckOutsideAtOk", {}, {"check", "{T}", "-c", "@4:9"}, 0, "WATCHDOG OK - .*\n", nullptr},
    {"CheckStopResets", {}, {"check", "{T}"}, 1, "WATCHDOG WARNING - .*: resets 3, triggers \\d+, stop resets on .*\n",
     nullptr, SetStopResets},
    {"CheckStopResetsTwoIsOff", {"--stop-resets", "2"}, {"check", "{T}", "--stop-resets", "critical"}, 0, kCheckOk,
     nullptr},
    {"CheckStopResetsCritical", {}, {"check", "{T}", "--stop-resets", "critical"}, 2, "WATCHDOG CRITICAL - .*\n",
     nullptr, SetStopResets},
    {"CheckStopResetsOk", {}, {"check", "{T}", "--stop-resets", "ok"}, 0, "WATCHDOG OK - .*\n", nullptr,
     SetStopResets},
    {"CheckRefused", {"--fault", "refuse"}, {"check", "{T}"}, 3,
     R"re(WATCHDOG UNKNOWN - 127\.0\.0\.1:\d+: connection refused
)re", nullptr},
    {"CheckNeverAnswered", {"--fault", "silent"}, {"check", "{T}", "--timeout", "0.5"}, 3,
     R"re(WATCHDOG UNKNOWN - 127\.0\.0\.1:\d+: no reply within 0\.5 s
)re", nullptr},
    {"CheckBadReply", {"--fault", "bad-crc"}, {"check", "{T}", "--timeout", "0.5"}, 3,
     "WATCHDOG UNKNOWN - .*invalid frame.*\n", nullptr},
    {"CheckFlooded", {"--fault", "flood"}, {"check", "{T}", "--timeout", "0.5"}, 3,
     "WATCHDOG UNKNOWN - 127\\.0\\.0\\.1:\\d+: \\d+ invalid frames, no valid reply within 0\\.5 s\n", nullptr},
    {"CheckBadRange", {}, {"check", "{T}", "-w", "10:5"}, 3, "WATCHDOG UNKNOWN - -w: invalid range .*\n", nullptr},
    {"CheckBadOption", {}, {"check", "{T}", "--frob"}, 3, "WATCHDOG UNKNOWN - .*--frob.*\n", nullptr},
    {"CheckUnknownTarget", {}, {"--config", "{CFG}", "check", "Nobody"}, 3,
     "WATCHDOG UNKNOWN - unknown watchdog \"Nobody\".*\n", nullptr},

    // check --resets-within: the reset log's entries (one a day up to
    // yesterday) in the window, on the same connection; the journal when the
    // log cannot be read (empty here); --down for no answer.
    {"CheckWithinFromTheLog", {}, {"check", "{T}", "--resets-within", "36h", "-w", "0"}, 1,
     R"re(WATCHDOG WARNING - 127\.0\.0\.1:\d+: 1 reset within 36h \(device's reset log\), resets 3, triggers \d+, stop resets off \| resets=3c triggers=\d+c log_entries=3 run_time=\d+s resets_within=1;0
)re", nullptr},
    {"CheckWithinWeekCritical", {}, {"check", "{T}", "--resets-within", "7d", "-w", "1", "-c", "2"}, 2,
     R"re(WATCHDOG CRITICAL - .*: 3 resets within 7d \(device's reset log\), resets 3, .* resets_within=3;1;2
)re", nullptr},
    {"CheckWithinHourOk", {}, {"check", "{T}", "--resets-within", "1h", "-w", "0"}, 0,
     R"re(WATCHDOG OK - .*: 0 resets within 1h \(device's reset log\), .* resets=3c triggers=\d+c log_entries=3 run_time=\d+s resets_within=0;0
)re", nullptr},
    {"CheckWithinLogUnreadableEmptyJournal", {"--fault", "close-after", "--close-after", "1"},
     {"check", "{T}", "--resets-within", "24h"}, 3,
     R"re(WATCHDOG UNKNOWN - 127\.0\.0\.1:\d+: cannot count the resets within 24h: the reset log cannot be read: .*; the journal holds no events of watchers
)re", nullptr},
    {"CheckWithinBadDuration", {}, {"check", "{T}", "--resets-within", "1h1d"}, 3,
     "WATCHDOG UNKNOWN - --resets-within: \"1h1d\" is no duration.*\n", nullptr, nullptr,
     [](const CliRun& r) { EXPECT_TRUE(r.frames.empty()); }, 0},
    {"CheckDownCritical", {"--fault", "refuse"}, {"check", "{T}", "--down", "critical"}, 2,
     R"re(WATCHDOG CRITICAL - 127\.0\.0\.1:\d+: connection refused
)re", nullptr},
    {"CheckDownWarning", {"--fault", "silent"}, {"check", "{T}", "--timeout", "0.5", "--down", "warning"}, 1,
     R"re(WATCHDOG WARNING - 127\.0\.0\.1:\d+: no reply within 0\.5 s
)re", nullptr},

    // list and usage errors
    {"List", {}, {"--config", "{CFG}", "list"}, 0, R"re(Settings file: .*/settings\.ini
NAME +ADDRESS +PORT
Lab A +127\.0\.0\.1 +\d+
Twin +127\.0\.0\.1 +\d+
Twin +127\.0\.0\.1 +\d+
Broken +0\.0\.0\.0 +\d+
)re", nullptr},
    {"NoCommand", {}, {}, 2, "", "no command given"},
    {"UnknownCommand", {}, {"frob", "{T}"}, 2, "", "unknown command \"frob\""},
    {"MissingTarget", {}, {"log"}, 2, "", "log needs TARGET"},
    {"UnknownOption", {}, {"status", "{T}", "--frob"}, 2, "", "--frob"},
    {"TimeoutOutOfRange", {}, {"--timeout", "0", "status", "{T}"}, 2, "", "--timeout"},
    {"FormatUnknown", {}, {"log", "{T}", "--format", "xml"}, 2, "", "--format"},
    {"UnknownTarget", {}, {"--config", "{CFG}", "status", "Nobody"}, 2, "", "unknown watchdog \"Nobody\""},
    {"BadPort", {}, {"status", "127.0.0.1:99999"}, 2, "",
     "\"127.0.0.1:99999\" is no usable watchdog address: port 99999 is outside 1-65535"},
    {"AmbiguousName", {}, {"--config", "{CFG}", "status", "Twin"}, 2, "", "names 2 watchdogs"},
    {"UnusableEntry", {}, {"--config", "{CFG}", "status", "Broken"}, 2, "", "no usable address"},
    {"UnspecifiedV6Address", {}, {"status", "[::]:4000"}, 2, "",
     "\"[::]:4000\" is no usable watchdog address: address :: is this machine, not a watchdog server"},
    {"UnspecifiedV4Address", {}, {"check", "0.0.0.0:4000"}, 3,
     "WATCHDOG UNKNOWN - \"0\\.0\\.0\\.0:4000\" is no usable watchdog address: address 0\\.0\\.0\\.0 is this machine.*\n",
     nullptr},
    {"MissingConfig", {}, {"--config", "{DIR}/none.ini", "list"}, 2, "", "does not exist"},
};

// Fills in the placeholders of one argument: with the scratch directory /tmp/x, "{DIR}/log.txt"
// becomes "/tmp/x/log.txt". Each placeholder is replaced once, at its first place, and an argument
// without any comes back unchanged.
std::string Substitute(std::string arg, const std::string& target, const std::string& config, const std::string& dir)
{
    const std::pair<const char*, const std::string*> keys[] = {{"{T}", &target}, {"{CFG}", &config}, {"{DIR}", &dir}};
    for (const auto& k : keys) {
        const size_t at = arg.find(k.first);
        if (at != std::string::npos)
            arg.replace(at, std::strlen(k.first), *k.second);
    }
    return arg;
}

class CliTable : public ::testing::TestWithParam<CliCase> {};

// Runs one row: start the simulator, write the settings file, prepare the device, run the program,
// compare. The order matters towards the end, because the recorded frames and connections must be
// read before `more`, whose own questions to the simulator would be recorded with them.
TEST_P(CliTable, Runs)
{
    const CliCase& c = GetParam();
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string record = dir.Path() + "/frames.txt";
    const std::string connections = dir.Path() + "/connections.txt";
    std::vector<std::string> simArgs = {"--log-entries", "3", "--comm-port", "ttyS4", "--record", record,
                                        "--connections", connections};
    // The row's options go last so that they can override the ones above.
    simArgs.insert(simArgs.end(), c.sim.begin(), c.sim.end());
    WdsimProcess sim(simArgs);
    ASSERT_TRUE(sim.Ok());

    const std::string config = dir.Path() + "/settings.ini";
    // Bytes and time are noted before the program runs, to be compared after it. The simulator has
    // to be up by now, since the file contains its port.
    const std::string configBytes = WriteSettings(config, sim.Port());
    const timespec configTime = ModTime(config);
    if (c.setup != nullptr) {
        c.setup(sim.Port());
        // What `setup` sent is not the program's doing. Both records are emptied after it, or a
        // case would find its frames and its connection among those of the command.
        WriteAll(record, "");
        WriteAll(connections, "");
    }

    std::vector<std::string> args;
    for (const std::string& a : c.args)
        args.push_back(Substitute(a, "127.0.0.1:" + std::to_string(sim.Port()), config, dir.Path()));
    // Must be in place before the program starts, so that the child gets it, and stays until the
    // end of the test. Without it the run would write its audit trail into the real state
    // directory of whoever runs the tests.
    const ScopedEnv state("XDG_STATE_HOME", dir.Path() + "/state");  // the audit trail goes there
    // The frames are left empty here and filled in further down; the program runs as part of this
    // initialisation and has ended when it is done.
    CliRun run{sim.Port(), dir.Path(), {}, RunProgram(SENTROVA_CLI_PATH, args)};
    const ProgramResult& r = run.result;
    // Comes first because the exit status of a program that had to be killed says nothing about
    // the command.
    ASSERT_FALSE(r.killed) << "sentrova-cli did not end";
    EXPECT_EQ(r.exitCode, c.exit) << "stdout: " << r.out << "\nstderr: " << r.err;
    if (c.out != nullptr) {
        EXPECT_TRUE(std::regex_match(r.out, std::regex(c.out))) << "stdout: [" << r.out << "]";
    }
    // A row that names no error text demands a silent stderr, so a new warning from a command that
    // succeeds fails its case. Otherwise the text may stand anywhere in the output, and the words
    // around it are free to change.
    if (c.err == nullptr) {
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_NE(r.err.find(c.err), std::string::npos) << "stderr: [" << r.err << "]";
    }

    // The settings file is read, never written.
    EXPECT_EQ(ReadAll(config), configBytes);
    const timespec after = ModTime(config);
    EXPECT_EQ(after.tv_sec, configTime.tv_sec);
    EXPECT_EQ(after.tv_nsec, configTime.tv_nsec);

    run.frames = ReadRecordedFrames(record);
    run.connections = ConnectionsIn(connections);
    // With no frames there was no exchange to count connections for, as with a usage error or a
    // refused connection.
    if (!run.frames.empty()) {
        EXPECT_EQ(run.connections, c.connections) << "connections opened";
    }
    if (c.more != nullptr)
        c.more(run);
}

// The function at the end takes the test's name from the row, so a single case can be picked with
// a filter such as Commands/CliTable.Runs/LogFrom.
INSTANTIATE_TEST_SUITE_P(Commands, CliTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CliCase>& info) { return std::string(info.param.name); });

TEST(CliHelp, EveryCommandHasItsOwn)
{
    // The help has to come without a target and with exit status 0, although `log` alone, for one,
    // is a usage error with status 2. The usage line must name the command itself, so the
    // program's general help would not do in its place.
    for (const char* command :
         {"list", "status", "set", "reset", "clear-counters", "log", "clear-log", "check", "watch", "journal"}) {
        const ProgramResult r = RunProgram(SENTROVA_CLI_PATH, {command, "--help"});
        EXPECT_EQ(r.exitCode, 0) << command;
        EXPECT_NE(r.out.find(std::string("Usage: sentrova-cli ") + command), std::string::npos) << command;
    }
    const ProgramResult top = RunProgram(SENTROVA_CLI_PATH, {"--help"});
    EXPECT_EQ(top.exitCode, 0);
    EXPECT_NE(top.out.find("clear-counters"), std::string::npos);
    const ProgramResult version = RunProgram(SENTROVA_CLI_PATH, {"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, std::string("sentrova-cli ") + SENTROVA_VERSION + "\n");
}

// The README's synopsis names every command and every option that the
// program's own help lists, each on its command's line.
TEST(CliHelp, ReadmeSynopsisIsComplete)
{
    const std::string readme = ReadAll(SENTROVA_SOURCE_DIR "/README.md");
    const size_t start = readme.find("sentrova-cli [--config FILE]");
    ASSERT_NE(start, std::string::npos);
    // Cuts the synopsis out of its code block: from the program's name up to the next three
    // backquotes, which close the block.
    const std::string synopsis = readme.substr(start, readme.find("```", start) - start);
    std::map<std::string, std::string> lines;  // command -> its line(s)
    {
        std::istringstream in(synopsis);
        std::string line;
        std::string current;
        while (std::getline(in, line)) {
            // A line indented by exactly two blanks starts a command, and its first word is the
            // name: "  log TARGET" gives log. Deeper lines are added to the command before them,
            // so an option on a wrapped line still counts. The size is tested first because
            // line[2] is read. A line with no further blank is all name, as substr stops at the
            // end of the text.
            if (line.size() > 2 && line.compare(0, 2, "  ") == 0 && line[2] != ' ') {
                current = line.substr(2, line.find(' ', 2) - 2);
                lines[current] = line;
            } else if (!current.empty() && line.compare(0, 4, "    ") == 0) {
                lines[current] += line;
            }
        }
    }
    // The names in a help text's section: "  -w,--warning RANGE ..." gives -w and --warning.
    auto section = [](const std::string& help, const std::string& title) {
        std::vector<std::vector<std::string>> entries;
        // The title has to fill a line, so the same word inside a sentence is not taken for the
        // section. The + 3 further down skips the line break before the title, the colon and the
        // line break after it. A help text without the section gives an empty list.
        const size_t at = help.find("\n" + title + ":\n");
        if (at == std::string::npos)
            return entries;
        std::istringstream in(help.substr(at + title.size() + 3));
        std::string line;
        // A section ends at its first blank line. Within it, lines indented by more than two
        // blanks continue a description and are skipped.
        while (std::getline(in, line) && !line.empty()) {
            if (line.size() < 3 || line.compare(0, 2, "  ") != 0 || line[2] == ' ')
                continue;
            // The names stand before the first blank, joined by commas, and are split there. The
            // long name comes last, which is why the loop below looks at option.back().
            std::istringstream names(line.substr(2, line.find(' ', 2) - 2));
            std::vector<std::string> entry;
            for (std::string name; std::getline(names, name, ',');)
                entry.push_back(name);
            entries.push_back(entry);
        }
        return entries;
    };
    const ProgramResult top = RunProgram(SENTROVA_CLI_PATH, {"--help"});
    ASSERT_EQ(top.exitCode, 0);
    const auto commands = section(top.out, "Subcommands");
    // A change in the layout of the help could leave the list empty, and then the loop below would
    // check nothing and pass. The minimum makes that a failure.
    ASSERT_GE(commands.size(), 16u) << top.out;
    // The options that hold for the whole program belong on the first line of the synopsis, so the
    // search ends where the first indented command begins.
    for (const char* global : {"--config", "--timeout", "--version", "--help"})
        EXPECT_NE(synopsis.substr(0, synopsis.find("\n  ")).find(global), std::string::npos) << global;
    for (const auto& command : commands) {
        const std::string& name = command.front();
        SCOPED_TRACE(name);
        // Looked up with count because operator[] would add the missing command to the map as an
        // empty line.
        ASSERT_EQ(lines.count(name), 1u) << "no synopsis line";
        const ProgramResult help = RunProgram(SENTROVA_CLI_PATH, {name, "--help"});
        ASSERT_EQ(help.exitCode, 0);
        for (const auto& option : section(help.out, "Options")) {
            // These are accepted by the commands but belong to the program's own line of the
            // synopsis, where they were looked for above.
            if (option.back() == "--help" || option.back() == "--config" || option.back() == "--timeout")
                continue;
            // One of an option's names is enough: a synopsis with -w need not repeat --warning.
            // The expression wants a blank, a bracket, a bar or the end of the text on either side
            // of the name, so --format is not found inside a longer option.
            bool named = false;
            for (const std::string& n : option)
                named = named || std::regex_search(lines[name], std::regex("(^|[\\[ |])" + n + "($|[\\] |])"));
            EXPECT_TRUE(named) << option.back() << " is not in: " << lines[name];
        }
    }
}

// Without --config the program reads the window's settings file: the one of
// the `sentrova` executable in its own directory.
TEST(CliSettings, WindowsFileBesideTheProgram)
{
    WdsimProcess sim({"--log-entries", "2"});
    ASSERT_TRUE(sim.Ok());
    TempDir dir;
    // The program is copied because the file is looked for beside the executable. Run from the
    // build directory it would find whatever settings file lies there, and the test would have to
    // write into that directory.
    const std::string program = dir.Path() + "/sentrova-cli";
    fs::copy_file(SENTROVA_CLI_PATH, program);
    fs::permissions(program, fs::perms::owner_all);
    const std::string settings = dir.Path() + "/sentrovaSettings.ini";
    const std::string bytes = WriteSettings(settings, sim.Port());
    const timespec before = ModTime(settings);

    const ProgramResult list = RunProgram(program, {"list"});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_EQ(list.out.rfind("Settings file: " + settings + "\n", 0), 0u) << list.out;

    // Resolving Lab A without --config shows that the file was really used and not just named by
    // `list`. The two log entries are those this simulator was started with.
    const ProgramResult status = RunProgram(program, {"status", "Lab A", "--json"});
    ASSERT_EQ(status.exitCode, 0) << status.err;
    const auto j = nlohmann::json::parse(status.out);
    EXPECT_EQ(j["name"], "Lab A");
    EXPECT_EQ(j["log_entries"], 2);

    EXPECT_EQ(ReadAll(settings), bytes);
    EXPECT_EQ(ModTime(settings).tv_nsec, before.tv_nsec);
    EXPECT_EQ(ModTime(settings).tv_sec, before.tv_sec);
}

// A whole 10 000-entry log, the most a device keeps, comes over one
// connection: one connect, not one per entry.
TEST(CliConnections, LargeLogIsOneConnection)
{
    TempDir dir;
    const std::string connections = dir.Path() + "/connections.txt";
    WdsimProcess sim({"--log-entries", "10000", "--connections", connections});
    ASSERT_TRUE(sim.Ok());
    const ProgramResult r = RunProgram(
        SENTROVA_CLI_PATH, {"log", "127.0.0.1:" + std::to_string(sim.Port()), "--format", "csv"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // One line end for each of the 10000 rows and one for the header. The check after it looks for
    // the row of the last entry, whose number and counter are both 10000.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 10001);
    EXPECT_EQ(r.out.rfind("10000,10000,", r.out.size() - 1) != std::string::npos, true);
    EXPECT_EQ(ConnectionsIn(connections), 1u);
}

// A relative --config is a file in the working directory, as in every other
// program, not one in $HOME; a missing one is named by its absolute path.
TEST(CliSettings, RelativeConfigIsTheWorkingDirectorysFile)
{
    WdsimProcess sim({"--log-entries", "1"});
    ASSERT_TRUE(sim.Ok());
    TempDir dir;
    TempDir home;
    WriteSettings(dir.Path() + "/rel.ini", sim.Port());
    // HOME points at an empty directory, so a program that looked for rel.ini there would not find
    // it and the test would fail.
    const std::vector<std::pair<std::string, std::string>> env = {{"HOME", home.Path()}};

    const ProgramResult list = RunProgram(SENTROVA_CLI_PATH, {"--config", "rel.ini", "list"}, env, dir.Path());
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_EQ(list.out.rfind("Settings file: " + dir.Path() + "/rel.ini\n", 0), 0u) << list.out;
    EXPECT_NE(list.out.find("Lab A"), std::string::npos) << list.out;

    // There is no directory `sub`, so the system could not open this path as it stands. It works
    // because the program reduces "./sub/../rel.ini" to rel.ini before it opens the file.
    const ProgramResult status =
        RunProgram(SENTROVA_CLI_PATH, {"--config", "./sub/../rel.ini", "status", "Lab A", "--json"}, env, dir.Path());
    EXPECT_EQ(status.exitCode, 0) << status.err;

    // The message must give the absolute path, made from the working directory of the child, since
    // the relative name alone would not tell where the program looked.
    const ProgramResult missing = RunProgram(SENTROVA_CLI_PATH, {"--config", "none.ini", "list"}, env, dir.Path());
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_EQ(missing.out, "");
    EXPECT_NE(missing.err.find("settings file " + dir.Path() + "/none.ini does not exist"), std::string::npos)
        << missing.err;
}

// Every unspecified address is refused the same way, before any connect.
TEST(CliSettings, UnspecifiedAddressesInTheFileAreUsageErrors)
{
    TempDir dir;
    const std::string settings = dir.Path() + "/s.ini";
    // No simulator is started here. The three spellings must be refused from the settings file
    // alone, with exit status 2 for a usage error and not the 1 of a watchdog that does not
    // answer.
    WriteAll(settings,
             SettingsText{{"v4", "0.0.0.0", 4000}, {"v6", "::", 4000}, {"v6b", "[::]", 4000}}.Text());
    for (const char* name : {"v4", "v6", "v6b"}) {
        const ProgramResult r = RunProgram(SENTROVA_CLI_PATH, {"--config", settings, "status", name});
        EXPECT_EQ(r.exitCode, 2) << name << ": " << r.err;
        EXPECT_NE(r.err.find("has no usable address or port: address "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(" is this machine, not a watchdog server"), std::string::npos) << r.err;
    }
}

// A name that a hosts file points at 0.0.0.0, as blocklists do, would reach a
// server on this machine: refused by name, although one listens here. The
// hosts file is the test's own, in a mount namespace of the command alone.
TEST(CliConnections, NameResolvingToThisMachineIsRefused)
{
    const char* const unshare = "/usr/bin/unshare";
    // A private mount needs root and the unshare tool. Where either is lacking the test is
    // skipped, not failed.
    if (geteuid() != 0 || access(unshare, X_OK) != 0)
        GTEST_SKIP() << "needs root and unshare for a private hosts file";
    WdsimProcess sim;
    ASSERT_TRUE(sim.Ok());
    TempDir dir;
    WriteAll(dir.Path() + "/hosts", "0.0.0.0 blocked.test\n127.0.0.1 fine.test\n");
    const std::string port = std::to_string(sim.Port());
    for (const std::string name : {"blocked.test", "fine.test"}) {
        // The shell gets the hosts file as $0, the program as $1 and the target as $2, so a blank
        // in a path cannot split it. The mount lies in the namespace that unshare made and leaves
        // the system's own /etc/hosts alone. `exec` puts the program in the shell's place, so the
        // exit status is the program's; if the mount fails, `&&` keeps it from running at all.
        const ProgramResult r = RunProgram(
            unshare, {"--mount", "--", "/bin/sh", "-c", "mount --bind \"$0\" /etc/hosts && exec \"$1\" status \"$2\"",
                      dir.Path() + "/hosts", SENTROVA_CLI_PATH, name + ":" + port});
        // The counter-check: fine.test is known just from the test's hosts file, so its success
        // shows that the mount took effect and that the simulator answers. The refusal of
        // blocked.test then cannot come from an unknown name or a dead server.
        if (name == "fine.test") {
            EXPECT_EQ(r.exitCode, 0) << r.err;
            continue;
        }
        EXPECT_NE(r.exitCode, 0) << r.out;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("blocked.test:" + port +
                             ": resolves only to 0.0.0.0 or ::, which is this machine, not a watchdog server"),
                  std::string::npos)
            << r.err;
    }
}

}  // namespace

// The man page's check example, run as it is written against a device that
// has reset as often as the example says: the same state, the same line,
// with only the counters that move by themselves (triggers, run time) left
// to the device.
TEST(CliManPage, CheckExampleIsWhatCheckPrints)
{
    const std::string page = ReadAll(SENTROVA_SOURCE_DIR "/packaging/man/sentrova-cli.1.scd");
    std::vector<std::pair<std::string, std::string>> examples;  // arguments after "check lab", expected line
    {
        std::istringstream in(page);
        std::string line;
        const std::string prompt = "$ sentrova-cli check lab ";
        // An example is a prompt line and the one line of output after it. The part after "check
        // lab " is kept as the arguments, the next line as what must be printed.
        while (std::getline(in, line))
            if (line.compare(0, prompt.size(), prompt) == 0) {
                std::string output;
                std::getline(in, output);
                examples.emplace_back(line.substr(prompt.size()), output);
            }
    }
    ASSERT_EQ(examples.size(), 2u) << "the page's check examples are gone";
    const std::regex resets("resets (\\d+),");
    std::smatch m;
    // The simulator is set up from the page, not the page from the simulator: the number of resets
    // in the first example decides how many log entries wdsim starts with. `m` points into that
    // example's text, so the text must stay as it is until the number has been taken.
    ASSERT_TRUE(std::regex_search(examples[0].second, m, resets)) << examples[0].second;
    WdsimProcess sim({"--log-entries", m[1].str()});  // as many resets as log entries
    ASSERT_TRUE(sim.Ok());
    TempDir dir;
    const std::string config = dir.Path() + "/lab.ini";
    WriteAll(config, SettingsText{{"lab", "127.0.0.1", sim.Port()}}.Text());
    std::set<std::string> states;
    for (const auto& example : examples) {
        std::vector<std::string> args = {"--config", config, "check", "lab"};
        // The arguments are split at blanks and nothing else, so an example on the page cannot use
        // shell quoting.
        std::istringstream words(example.first);
        for (std::string w; words >> w;)
            args.push_back(w);
        const ProgramResult r = RunProgram(SENTROVA_CLI_PATH, args);
        // The device's own moving numbers in place of the example's.
        std::string expected = example.second + "\n";
        // Each moving number is found in both texts, and the page's is replaced by the printed
        // one. If the page says "triggers 12" and the program "triggers 1043", the expected line
        // gets 1043 and the rest still has to match to the letter. Both match results are made
        // anew each round, because replacing changes the text that `written` points into.
        for (const char* moving : {"triggers (\\d+)", "triggers=(\\d+)c", "run_time=(\\d+)s"}) {
            std::smatch printed;
            ASSERT_TRUE(std::regex_search(r.out, printed, std::regex(moving))) << r.out;
            std::smatch written;
            ASSERT_TRUE(std::regex_search(expected, written, std::regex(moving))) << expected;
            expected.replace(static_cast<size_t>(written.position(1)), written.length(1), printed[1].str());
        }
        EXPECT_EQ(r.out, expected) << example.first;
        // "WATCHDOG " is nine characters long, so the state is the word from there to the next
        // blank: "WATCHDOG WARNING - lab" gives WARNING. The exit status must fit that word: 0, 1
        // or 2 for OK, WARNING and CRITICAL, and 3 for anything else.
        const std::string state = example.second.substr(9, example.second.find(' ', 9) - 9);
        states.insert(state);
        EXPECT_EQ(r.exitCode, state == "OK" ? 0 : state == "WARNING" ? 1 : state == "CRITICAL" ? 2 : 3);
    }
    // The two examples must show different outcomes, one OK and one WARNING; a page with the same
    // state twice would fail here.
    EXPECT_EQ(states, (std::set<std::string>{"OK", "WARNING"}));
}
