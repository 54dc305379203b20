// What the programs besides the window build on: the watchdog a target text
// names, the window's texts for a status and a log entry, and files that are
// written whole or not at all.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "AtomicFile.h"
#include "StatusFormat.h"
#include "TempFiles.h"
#include "WatchdogClass.h"
#include "WdTarget.h"

namespace fs = std::filesystem;

namespace {

TEST(WdTarget, ReadsTheListAsTheWindowLoadsIt)
{
    TempDir dir;
    const std::string path = dir.Path() + "/s.ini";
    std::ofstream(path) << "[Watchdogs]\nCount=3\n[Watchdog0]\nName=Lab A\nAddress=10.0.0.7\nPort=4000\n"
                           "[Watchdog1]\nName=Lab B\nAddress=10.0.0.8\nPort=80x\n";
    TWdListFile list;
    std::string error;
    ASSERT_TRUE(ReadWatchdogList(path, list, error)) << error;
    EXPECT_TRUE(list.exists);
    ASSERT_EQ(list.entries.size(), 3u);
    EXPECT_EQ(list.entries[0].name, "Lab A");
    EXPECT_EQ(list.entries[0].address, "10.0.0.7");
    EXPECT_EQ(list.entries[0].port, 4000u);
    EXPECT_EQ(list.entries[1].port, WD_PORT_UNSET);  // malformed port
    EXPECT_EQ(list.entries[2].name, "New WD");       // the count names a group that is missing
    EXPECT_EQ(Watchdogs, nullptr) << "the borrowed list must be given back";

    TWdListFile none;
    ASSERT_TRUE(ReadWatchdogList(dir.Path() + "/none.ini", none, error));
    EXPECT_FALSE(none.exists);
    EXPECT_FALSE(ReadWatchdogList(dir.Path(), none, error)) << "a directory is no settings file";
}

TEST(WdTarget, NameFirstThenHostPort)
{
    TWdListFile list;
    list.path = "s.ini";
    list.exists = true;
    list.entries = {{"Lab A", "10.0.0.7", 4000},         {"10.0.0.9:22", "10.0.0.9", 4001},
                    {"Twin", "10.0.0.1", 1},             {"Twin", "10.0.0.2", 2},
                    {"No port", "10.0.0.3", WD_PORT_UNSET}, {"No address", "0.0.0.0", 4000}};
    struct Case {
        const char* text;
        TTargetError result;
        const char* host;
        uint16_t port;
        bool fromList;
    } cases[] = {
        {"Lab A", TTargetError::None, "10.0.0.7", 4000, true},
        {"lab a", TTargetError::Unknown, "", 0, false},  // exact match only
        {"10.0.0.9:22", TTargetError::None, "10.0.0.9", 4001, true},
        {"192.168.1.2:4000", TTargetError::None, "192.168.1.2", 4000, false},
        {"[::1]:4000", TTargetError::None, "::1", 4000, false},
        {"Twin", TTargetError::Ambiguous, "", 0, false},
        {"No port", TTargetError::BadEntry, "", 0, false},
        {"No address", TTargetError::BadEntry, "", 0, false},
        {"host:70000", TTargetError::BadEntry, "", 0, false},  // HOST:PORT, but no port can be 70000
    };
    // The same answers with the name index a long-lived list keeps.
    for (bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "indexed" : "scanned");
        if (indexed)
            IndexNames(list);
        for (const Case& c : cases) {
            TWdTarget t;
            std::string error;
            EXPECT_EQ(ResolveTarget(c.text, list, t, error), c.result) << c.text;
            if (c.result == TTargetError::None) {
                EXPECT_EQ(t.host, c.host) << c.text;
                EXPECT_EQ(t.port, c.port) << c.text;
                EXPECT_EQ(t.fromList, c.fromList) << c.text;
                EXPECT_EQ(t.name, c.text);
            } else {
                EXPECT_NE(error.find(c.text), std::string::npos) << error;
            }
        }
    }
    std::string error;
    TWdTarget t;
    ResolveTarget("Twin", list, t, error);
    EXPECT_NE(error.find("names 2 watchdogs"), std::string::npos) << error;
}

TEST(ParseHostPort, Forms)
{
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        uint16_t port;
    } cases[] = {
        {"127.0.0.1:4000", true, "127.0.0.1", 4000},
        {"wd.example:1", true, "wd.example", 1},
        {"[::1]:65535", true, "::1", 65535},
        {"::1:4000", false, "", 0},
        {"host", false, "", 0},
        {"host:", false, "", 0},
        {":4000", false, "", 0},
        {"host:0", false, "", 0},
        {"host:65536", false, "", 0},
        {"host:+80", false, "", 0},
        {"[::1]4000", false, "", 0},
    };
    for (const Case& c : cases) {
        std::string host = "unchanged";
        uint16_t port = 7;
        EXPECT_EQ(ParseHostPort(c.text, host, port), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        } else {
            EXPECT_EQ(host, "unchanged") << c.text;
        }
    }
}

// The one address text of every output: an IPv6 address in brackets, once.
TEST(WdTarget, HostPortText)
{
    struct Case {
        const char* host;
        uint32_t port;
        const char* text;
    } cases[] = {
        {"10.0.0.7", 4000, "10.0.0.7:4000"},
        {"wd.example", 1, "wd.example:1"},
        {"::1", 4000, "[::1]:4000"},
        {"fe80::1%eth0", 65535, "[fe80::1%eth0]:65535"},
        {"[::]", 4000, "[::]:4000"},  // an entry written with its brackets keeps one pair
        {"", 4000, ":4000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HostPortText(c.host, c.port), c.text) << c.host;
        std::string host;
        uint16_t port = 0;
        if (c.host[0] != '\0' && c.host[0] != '[') {
            // What is shown reads back as what was shown.
            EXPECT_TRUE(ParseHostPort(c.text, host, port)) << c.text;
            EXPECT_EQ(host, c.host);
            EXPECT_EQ(port, c.port);
        }
    }
}

// The one rule every program asks before it connects, and its wording; the
// HOST:PORT a command line names goes through it as a settings entry does.
TEST(WdTarget, OneRuleForUsableEndpoints)
{
    const char* const thisMachine = " is this machine, not a watchdog server";
    struct Case {
        const char* address;
        uint32_t port;
        std::string problem;  // empty: usable
    } cases[] = {
        {"10.0.0.7", 4000, ""},
        {"::1", 1, ""},
        {"wd.example", 65535, ""},
        {"", 4000, "no address"},
        {"0.0.0.0", 4000, std::string("address 0.0.0.0") + thisMachine},
        {"::", 4000, std::string("address ::") + thisMachine},
        {"[::]", 4000, std::string("address [::]") + thisMachine},
        {"10.0.0.7", 0, "port 0 is outside 1-65535"},
        {"10.0.0.7", 65536, "port 65536 is outside 1-65535"},
        {"10.0.0.7", WD_PORT_UNSET, "port 4294967295 is outside 1-65535"},
        {"", 0, "no address"},  // the address is named first
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EndpointProblem(c.address, c.port), c.problem) << c.address << " " << c.port;

        // As a settings entry, and as the HOST:PORT text of a command line.
        TWdListFile list;
        list.path = "s.ini";
        list.exists = true;
        list.entries = {{"entry", c.address, c.port}};
        TWdTarget t;
        std::string error;
        const TTargetError named = ResolveTarget("entry", list, t, error);
        EXPECT_EQ(named, c.problem.empty() ? TTargetError::None : TTargetError::BadEntry) << c.address;
        // The caller learns the bare reason and that the entry came from the list.
        EXPECT_EQ(t.problem, c.problem) << c.address;
        EXPECT_TRUE(t.fromList) << c.address;
        if (!c.problem.empty()) {
            EXPECT_NE(error.find(": " + c.problem), std::string::npos) << error;
        }
    }
    struct Text {
        const char* text;
        TTargetError result;
        const char* problem;
    } texts[] = {
        {"[::]:4000", TTargetError::BadEntry, "address :: is this machine"},
        {"0.0.0.0:4000", TTargetError::BadEntry, "address 0.0.0.0 is this machine"},
        {"[::1]:4000", TTargetError::None, ""},
        {"127.0.0.1:4000", TTargetError::None, ""},
    };
    for (const Text& c : texts) {
        TWdListFile none;
        TWdTarget t;
        std::string error;
        EXPECT_EQ(ResolveTarget(c.text, none, t, error), c.result) << c.text;
        EXPECT_NE(error.find(c.problem), std::string::npos) << error;
        EXPECT_EQ(t.problem.rfind(c.problem, 0), 0u) << t.problem;
        EXPECT_FALSE(t.fromList) << c.text;
    }
}

TEST(StatusFormat, WindowTexts)
{
    EXPECT_EQ(RunTimeText(0), "0 s: 0 y 0 m 0 d, 0 h 0 m 0 s");
    EXPECT_EQ(RunTimeText(90061), "90061 s: 0 y 0 m 1 d, 1 h 1 m 1 s");
    EXPECT_EQ(RunTimeSplitText(90061), "0 y 0 m 1 d, 1 h 1 m 1 s");
    EXPECT_EQ(RunTimeSplitText(36993906), "1 y 2 m 3 d, 4 h 5 m 6 s");
    EXPECT_EQ(LogEntriesText(0), "0 entries");
    EXPECT_EQ(LogEntriesText(1), "1 entry");
    EXPECT_EQ(LogEntriesText(2), "2 entries");

    TWDLogItemClient e{3, 12, 3600, 5, 4, 13, 0, 0, 0};
    EXPECT_EQ(LogLineText(e), "0003: Cntr 0012, Run Time      3600 s at 01/01/2000 13:04:05");
    EXPECT_EQ(LogCsvRow(e), "3,12,3600,2000-01-01T13:04:05");
    TWDLogItemClient big{123456, 99999, 4294967295u, 59, 59, 23, 30, 11, 255};
    EXPECT_EQ(LogLineText(big), "123456: Cntr 99999, Run Time 4294967295 s at 31/12/2255 23:59:59");
    EXPECT_EQ(LogEntryToJson(big).dump(),
              R"({"entry":123456,"counter":99999,"run_time":4294967295,"date":"2255-12-31T23:59:59"})");
}

TEST(StatusFormat, DeviceBytesNeverBreakJsonOrTerminal)
{
    EXPECT_EQ(DeviceText("ttyS0"), "ttyS0");
    EXPECT_EQ(DeviceText("\xC3\xA9t\xC3\xA9"), "\xC3\xA9t\xC3\xA9");  // UTF-8 kept
    EXPECT_EQ(DeviceText("COM\xE9"), "COM\xC3\xA9");                 // Latin-1 converted
    EXPECT_EQ(PrintableText("a\x1b[2Jb\n"), "a?[2Jb?");
    // C1 controls act on an 8-bit terminal as ESC does (U+009B is CSI, U+009D
    // OSC: a comm port that retitles the window); the characters around them,
    // U+00A0 and up, are text.
    const struct {
        std::string in;
        std::string out;
    } printable[] = {
        {"\xC2\x80", "?"},
        {"\xC2\x9B" "31;41m", "?31;41m"},
        {"\xC2\x9D" "0;PWNED\xC2\x9C", "?0;PWNED?"},
        {"\xC2\x9F", "?"},
        {"\xC2\xA0\xC3\xA9\xE2\x80\x9B", "\xC2\xA0\xC3\xA9\xE2\x80\x9B"},  // NBSP, e-acute, U+201B kept
        {"COM\x9B" "2J", "COM?2J"},                                            // not UTF-8: read as Latin-1
        {DeviceText("COM\x9D\xE9"), "COM?\xC3\xA9"},
    };
    for (const auto& c : printable)
        EXPECT_EQ(PrintableText(c.in), c.out) << c.in;

    // Valid UTF-8 throughout is kept; anything else is Latin-1 byte for byte,
    // also where part of it would pass as UTF-8. The field may lack a NUL.
    struct Case {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"", ""},
        {"COM1", "COM1"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                 // four bytes, U+1F600
        {"\xC3\xA9\xFF", "\xC3\x83\xC2\xA9\xC3\xBF"},                // one bad byte: all Latin-1
        {"\xC0\xAF", "\xC3\x80\xC2\xAF"},                            // overlong '/'
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},                // a surrogate
        {"\xE2\x82", "\xC3\xA2\xC2\x82"},                            // cut short
        {"M\xF4\xBA\xB2\xB2", "M\xC3\xB4\xC2\xBA\xC2\xB2\xC2\xB2"},         // above U+10FFFF
        {std::string("ab\0\xFF", 4), "ab"},                           // up to the NUL
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DeviceText(c.bytes), c.text) << c.bytes;
        EXPECT_TRUE(IsValidUtf8(c.text.data(), c.text.size())) << c.bytes;
    }
    const char full[21] = "01234567890123456789";
    char unterminated[20];
    std::memcpy(unterminated, full, sizeof unterminated);
    EXPECT_EQ(DeviceText(unterminated, sizeof unterminated), "01234567890123456789");

    TWDGStatus s;
    std::memcpy(s.commPort, "\xFF\xFE\x01", 3);
    s.beeping = 2;  // anything but 1 is off
    s.stopResets = 1;
    TWdTarget t{"Lab A", "10.0.0.7", 4000, true, ""};
    const std::string json = StatusToJson(t, s).dump();
    EXPECT_NE(json.find("\"comm_port\":\"\xC3\xBF\xC3\xBE\\u0001\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"beeping\":false"), std::string::npos);
    EXPECT_NE(json.find("\"stop_resets\":true"), std::string::npos);
    EXPECT_NE(StatusText(t, s).find("Comm. port:        \xC3\xBF\xC3\xBE?\n"), std::string::npos);
}

TEST(AtomicFile, WholeOrNotAtAll)
{
    TempDir dir;
    const std::string path = dir.Path() + "/log.csv";
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(path, "first\n", error)) << error;
    ASSERT_TRUE(WriteFileAtomically(path, "second\n", error)) << error;
    EXPECT_EQ(ReadAll(path), "second\n");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

    // A directory in the way of the rename: the old file stays, no temporary is left.
    const std::string blocked = dir.Path() + "/taken";
    fs::create_directory(blocked);
    std::ofstream(blocked + "/x") << "x";
    EXPECT_FALSE(WriteFileAtomically(blocked, "data", error));
    EXPECT_NE(error.find(blocked), std::string::npos) << error;
    EXPECT_FALSE(WriteFileAtomically(dir.Path() + "/missing/log.csv", "data", error));
    size_t files = 0;
    for (const auto& f : fs::directory_iterator(dir.Path()))
        files += f.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u);
    EXPECT_EQ(ReadAll(path), "second\n");
}

}  // namespace
