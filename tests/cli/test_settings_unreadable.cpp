// A settings file that is there but cannot be read fails every command the
// same way: exit 1 with the reason ("the settings file failed", as --help
// has it), UNKNOWN for check; never a usage error, and nothing written.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ProgramRun.h"
#include "TempFiles.h"

namespace {

struct UnreadableCase {
    const char* name;
    std::vector<std::string> args;  // after --config {CFG}; {DIR} the scratch directory
};

const UnreadableCase kCommands[] = {
    {"List", {"list"}},
    {"Status", {"status", "Rack 1"}},
    {"StatusByAddress", {"status", "127.0.0.1:9"}},
    {"Log", {"log", "Rack 1"}},
    {"Set", {"set", "Rack 1", "--beeping", "on"}},
    {"Reset", {"reset", "Rack 1", "--yes"}},
    {"ClearCounters", {"clear-counters", "Rack 1", "--yes"}},
    {"ClearLog", {"clear-log", "Rack 1", "--yes"}},
    {"Add", {"add", "Rack 2", "10.0.0.2:4000"}},
    {"Remove", {"remove", "Rack 1"}},
    {"Rename", {"rename", "Rack 1", "Rack 9"}},
    {"Edit", {"edit", "Rack 1", "--port", "4001"}},
    {"Import", {"import", "{DIR}/list.csv"}},
    {"Export", {"export"}},
    {"Watch", {"watch", "Rack 1"}},
    {"History", {"history", "Rack 1"}},
    {"Maintenance", {"maintenance", "Rack 1", "--for", "1m"}},
};

// How the file is unreadable: its path, made in `dir`, and the reason said.
struct UnreadableForm {
    const char* name;
    std::string reason;  // {CFG} the settings file
    void (*make)(const std::string& path);
};

const UnreadableForm kForms[] = {
    {"a directory", "{CFG}: not a regular file",
     [](const std::string& path) { std::filesystem::create_directory(path); }},
    {"a line too long", "{CFG}: line 3 is longer than the 65536 bytes a settings line may have",
     [](const std::string& path) {
         WriteAll(path, "[Watchdogs]\nCount=1\n[Watchdog0]" + std::string(70000, ' ') + "\nName=Rack 1\n");
     }},
};

std::string Substituted(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

TEST(UnreadableSettings, EveryCommandExitsOneWithTheReason)
{
    for (const UnreadableForm& form : kForms) {
        for (const UnreadableCase& c : kCommands) {
            SCOPED_TRACE(std::string(form.name) + ": " + c.name);
            TempDir dir;
            const std::string config = dir.Path() + "/settings.ini";
            form.make(config);
            WriteAll(dir.Path() + "/list.csv", "name,address,port\nRack 3,10.0.0.3,4000\n");
            std::vector<std::string> args = {"--config", config, "--timeout", "0.5"};
            for (const std::string& a : c.args)
                args.push_back(Substituted(a, "{DIR}", dir.Path()));
            const ProgramResult r =
                RunProgram(SENTROVA_CLI_PATH, args, {{"XDG_STATE_HOME", dir.Path() + "/state"}}, dir.Path(),
                           std::chrono::seconds(20));
            ASSERT_FALSE(r.killed);
            EXPECT_EQ(r.exitCode, 1) << r.err;
            EXPECT_NE(r.err.find(Substituted(form.reason, "{CFG}", config)), std::string::npos) << r.err;
            EXPECT_FALSE(std::filesystem::exists(config + ".bak"));
        }
        // check answers a monitoring system: UNKNOWN, with the reason.
        TempDir dir;
        const std::string config = dir.Path() + "/settings.ini";
        form.make(config);
        const ProgramResult r = RunProgram(SENTROVA_CLI_PATH, {"--config", config, "check", "Rack 1"});
        EXPECT_EQ(r.exitCode, 3) << form.name;
        EXPECT_EQ(r.out.rfind("WATCHDOG UNKNOWN - ", 0), 0u) << r.out;
        EXPECT_NE(r.out.find(Substituted(form.reason, "{CFG}", config)), std::string::npos) << r.out;
    }
}

// Where the file cannot be read for want of permission (not for root, who
// reads any file), the system's reason is said and the exit is the same.
TEST(UnreadableSettings, APermissionRefusedIsTheSame)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads a file of any mode";
    TempDir dir;
    const std::string config = dir.Path() + "/settings.ini";
    WriteAll(config, "[Watchdogs]\nCount=0\n");
    ASSERT_EQ(chmod(config.c_str(), 0), 0);
    for (const char* command : {"list", "status"}) {
        std::vector<std::string> args = {"--config", config, command};
        if (std::string(command) == "status")
            args.push_back("Rack 1");
        const ProgramResult r = RunProgram(SENTROVA_CLI_PATH, args);
        EXPECT_EQ(r.exitCode, 1) << command << ": " << r.err;
        EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
    }
}

}  // namespace
