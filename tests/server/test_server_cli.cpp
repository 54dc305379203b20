// sentrova-cli --server against the real server: one operator's maintenance
// seen and ended by another's command line, the fleet, a status, the
// journal and the history as the server has them.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "BackgroundProgram.h"
#include "ProgramRun.h"
#include "SettingsText.h"
#include "TempFiles.h"
#include "WaitUntil.h"
#include "WdSession.h"
#include "WdsimProcess.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Each user name doubles as the name of a role and of the password file that SetUp writes, so a
// hash changed here needs its password changed there too.
const char* const kWebConfig =
    "basic_auth_users:\n"
    "  viewer: $2y$04$zo93BLth3fRk/KowkdNedONyQhI3V8QawUNfj3JhWCokyzxxsb06q\n"
    "  operator: $2y$04$AkR0lYqbYpjNtX6v/iJI/.zHgRO2DbBIA.amMqg1U2w3aWMoIqebC\n"
    "  admin: $2y$04$39wDx1VaCrH7R/jmWKHvVOAzyN1kF//ozK0px2eIobLJuPe1ama/u\n"
    "roles:\n"
    "  viewer: viewer\n"
    "  operator: operator\n"
    "  admin: admin\n";

// Two simulated watchdogs, a real server configured with both, and command lines run against it as
// separate processes. Tests change state through Cli and check the effect on the device itself
// with StopResets, so a server that only claims a change does not pass.
class CliThroughServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(one.Ok() && two.Ok());
        WriteAll(dir.Path() + "/wd.ini", SettingsText{{"Rack 1", "127.0.0.1", one.Port()},
                                                      {"Rack 2", "127.0.0.1", two.Port()}});
        WriteAll(dir.Path() + "/web.yml", kWebConfig);
        for (const char* user : {"viewer", "operator", "admin"})
            WriteAll(dir.Path() + "/" + user + ".pw", std::string(user) + "-pw\n");
        // The server can start only once the simulators' ports are in wd.ini. It listens on port
        // 0, so the system picks a free port and the real address has to be read from its output.
        server = std::make_unique<BackgroundProgram>(
            std::vector<std::string>{SENTROVA_SERVER_PATH, "--settings", dir.Path() + "/wd.ini", "--state-dir",
                                     dir.Path() + "/state", "--listen", "127.0.0.1:0", "--period", "1",
                                     "--web-config", dir.Path() + "/web.yml", "--config", dir.Path() + "/none.yml"},
            dir.Path() + "/server.out", dir.Path() + "/server.err");
        WriteAll(dir.Path() + "/none.yml", "");
        const std::regex listening("listening on ([0-9.:]+)\n");
        ASSERT_TRUE(WaitUntil(
            [&] {
                std::smatch m;
                const std::string out = server->Out();
                if (!std::regex_search(out, m, listening))
                    return false;
                url = "http://" + m[1].str();
                return true;
            },
            seconds(15)))
            << server->Err();
        // Listening is not enough for the tests, so wait until a viewer's list shows the second
        // watchdog with its address. This also proves that login through Cli works before any test
        // body runs.
        ASSERT_TRUE(WaitUntil([&] { return Cli("viewer", {"list"}).out.find("Rack 2  127.0.0.1") != std::string::npos; },
                              seconds(10)));
    }

    // sentrova-cli as `user`, the server named by SENTROVA_SERVER, the
    // password from a file; its own state directory is empty.
    ProgramResult Cli(const std::string& user, const std::vector<std::string>& args)
    {
        // The login options go in front of the subcommand, so `args` starts with the subcommand,
        // as in {"list", "--json"}.
        std::vector<std::string> all = {"--user", user, "--password-file", dir.Path() + "/" + user + ".pw"};
        all.insert(all.end(), args.begin(), args.end());
        return RunProgram(SENTROVA_CLI_PATH, all,
                          {{"SENTROVA_SERVER", url}, {"XDG_STATE_HOME", dir.Path() + "/cli-state"}}, "",
                          seconds(30));
    }

    // Asks the simulator over a connection of its own, past the server. A failed exchange fails
    // the test even inside a WaitUntil poll that later succeeds, because EXPECT_TRUE records it at
    // once.
    uint8_t StopResets(const WdsimProcess& sim)
    {
        TWdSession s("127.0.0.1", sim.Port(), milliseconds(2000));
        TWDGStatus st;
        EXPECT_TRUE(s.GetStatus(st));
        return st.stopResets;
    }

    WdsimProcess one;
    WdsimProcess two;
    TempDir dir;
    // Declared after `dir` and the simulators so that it is destroyed before them: the server is
    // gone before its state folder is removed and its watchdogs stop.
    std::unique_ptr<BackgroundProgram> server;
    std::string url;
};

TEST_F(CliThroughServer, OneOperatorsMaintenanceIsEveryonesAndEndsOnTime)
{
    // Three seconds is a compromise: the list below must still find the maintenance running, yet
    // the test has to sit through its end.
    const ProgramResult started =
        Cli("operator", {"maintenance", "Rack 1", "Rack 2", "--for", "3s", "--reason", "cabling"});
    ASSERT_EQ(started.exitCode, 0) << started.err;
    std::smatch m;
    // The id is the text before ": running until " at the start of the output; the later commands
    // need it to name this maintenance.
    ASSERT_TRUE(std::regex_search(started.out, m, std::regex("^(\\S+): running until ")));
    const std::string id = m[1];
    // Read without waiting: once the command has exited with 0, both devices must already be
    // switched.
    EXPECT_EQ(StopResets(one), 1);
    EXPECT_EQ(StopResets(two), 1);

    // Another user's command line sees it, and the fleet says so.
    const ProgramResult list = Cli("viewer", {"maintenance", "--list"});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    // One row holding both names shows that the two watchdogs share a single maintenance rather
    // than having one each.
    EXPECT_NE(list.out.find(id + "  running  Rack 1, Rack 2"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("operator@"), std::string::npos) << list.out;
    const ProgramResult fleet = Cli("viewer", {"list", "--json"});
    // With exceptions turned off, text that is not JSON gives a discarded value, which fails
    // is_array and prints the raw output instead of throwing.
    const nlohmann::json rows = nlohmann::json::parse(fleet.out, nullptr, false);
    ASSERT_TRUE(rows.is_array()) << fleet.out;
    // Both watchdogs are in the maintenance, so the check holds whichever of them comes first.
    EXPECT_EQ(rows[0]["maintenance"]["id"], id);
    // A viewer may not end it; its time ends it.
    const ProgramResult refused = Cli("viewer", {"maintenance", "--end", id});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("403"), std::string::npos) << refused.err;
    // The only attempt to end it was refused, so both values falling back to 0 can only come from
    // the 3 s running out.
    ASSERT_TRUE(WaitUntil([&] { return StopResets(one) == 0 && StopResets(two) == 0; }, seconds(10)));
    // The end is journaled with the round after the switch.
    ProgramResult journal;
    EXPECT_TRUE(WaitUntil(
        [&] {
            journal = Cli("viewer", {"journal", "--watchdog", "Rack 1"});
            return journal.out.find("maintenance_ended") != std::string::npos;
        },
        seconds(5)))
        << journal.out;
    EXPECT_NE(journal.out.find("maintenance_started: Maintenance until"), std::string::npos) << journal.out;
    // The maintenance covered Rack 2 as well, so its absence shows that --watchdog really filters.
    EXPECT_EQ(journal.out.find("Rack 2"), std::string::npos) << journal.out;
}

TEST_F(CliThroughServer, EndedByAnotherOperatorAndStatusHistory)
{
    // An hour cannot run out during the test, so the end seen below is the admin's doing.
    const ProgramResult started = Cli("operator", {"maintenance", "Rack 2", "--for", "1h"});
    ASSERT_EQ(started.exitCode, 0) << started.err;
    // The output starts with the id and a colon, so everything before the first colon is the id.
    const std::string id = started.out.substr(0, started.out.find(':'));
    const ProgramResult ended = Cli("admin", {"maintenance", "--end", id});
    EXPECT_EQ(ended.exitCode, 0) << ended.err;
    EXPECT_EQ(ended.out, id + ": ended\n");
    EXPECT_EQ(StopResets(two), 0);
    // Ending it twice is a conflict, not a silent success: the id is still known, but nothing is
    // running under it.
    const ProgramResult again = Cli("admin", {"maintenance", "--end", id});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.err.find("409"), std::string::npos) << again.err;

    const ProgramResult status = Cli("viewer", {"status", "Rack 1"});
    EXPECT_EQ(status.exitCode, 0) << status.err;
    EXPECT_NE(status.out.find("State:"), std::string::npos);
    EXPECT_NE(status.out.find("stop_resets:"), std::string::npos);
    // An unknown watchdog exits with 2, while the 401, 403 and 409 replies in these tests exit
    // with 1. Scripts can tell the cases apart, so keep the codes distinct.
    const ProgramResult missing = Cli("viewer", {"status", "Rack 7"});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("404"), std::string::npos) << missing.err;
    const ProgramResult history = Cli("viewer", {"history", "--days", "1", "--format", "json"});
    EXPECT_EQ(history.exitCode, 0) << history.err;
    EXPECT_TRUE(nlohmann::json::parse(history.out, nullptr, false).is_array()) << history.out;
    // What only the devices can do is refused, not done behind the server's back.
    const ProgramResult reset = Cli("admin", {"reset", "Rack 1", "--yes"});
    EXPECT_EQ(reset.exitCode, 2);
    EXPECT_NE(reset.err.find("only list, status, journal, history and maintenance"), std::string::npos);
    // No credentials: the server's 401, said.
    const ProgramResult anonymous =
        RunProgram(SENTROVA_CLI_PATH, {"list"}, {{"SENTROVA_SERVER", url}, {"SENTROVA_USER", ""}}, "", seconds(30));
    // Run without Cli, which always passes a user and a password file; the empty SENTROVA_USER
    // masks one set in the environment of whoever runs the tests.
    EXPECT_EQ(anonymous.exitCode, 1);
    EXPECT_NE(anonymous.err.find("401"), std::string::npos) << anonymous.err;
}

}  // namespace
