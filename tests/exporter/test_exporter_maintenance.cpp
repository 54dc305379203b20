// The exporter's maintenance metrics: with --maintenance-dir each probe says
// whether a maintenance record covers the watchdog and until when, read
// again as records come and go; without it, nothing about maintenances.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ExporterRunner.h"
#include "MaintenanceRecord.h"
#include "SettingsText.h"
#include "TempFiles.h"
#include "WaitUntil.h"
#include "WdsimProcess.h"

namespace {

using std::chrono::milliseconds;

// The records are saved before the exporter starts, so its first probes already have them to
// report. The test then goes through one change of the directory and ends with an exporter that
// was never given it.
TEST(ExporterMaintenance, ProbesSayWhichWatchdogsAMaintenanceCoversAndUntilWhen)
{
    TempDir dir;
    WdsimProcess sim;
    ASSERT_TRUE(sim.Ok());
    const std::string settings = dir.Path() + "/sentrovaSettings.ini";
    // rack 2 does not answer: its maintenance is said all the same.
    WriteAll(settings, SettingsText{{"rack 1", "127.0.0.1", sim.Port()}, {"rack 2", "127.0.0.1", 1},
                                    {"rack 3", "127.0.0.1", 2}}.Text());
    const std::string rack1 = "127.0.0.1:" + std::to_string(sim.Port());
    TMaintenanceRegistry records(dir.Path() + "/state");
    TMaintenance timed = NewMaintenance("sentrova-cli", 1765886400000);
    timed.id = "timed";
    // Half a second past a whole one on purpose: 1765890000500 ms must come out as 1765890000.5 s,
    // so a conversion that drops the fraction fails.
    timed.plannedEndUnixMs = 1765890000500;
    timed.targets = {{"rack 1", rack1, false}};
    TMaintenance command = NewMaintenance("sentrova-cli", 1765886400000);
    command.id = "command";
    // No planned end is set here, so this record must give the maintenance gauge a 1 and no end
    // series at all.
    command.targets = {{"rack 2", "127.0.0.1:1", false}};
    std::string error;
    ASSERT_TRUE(records.Save(timed, error)) << error;
    ASSERT_TRUE(records.Save(command, error)) << error;

    TExporterOptions options;
    options.maintenanceDir = records.Directory();
    RunningExporter exporter(settings, options);
    ASSERT_TRUE(exporter.ok) << exporter.error;
    auto body = [&](const char* target) { return exporter.Get(std::string("/probe?target=") + target)->body; };
    // Each expected sample starts and ends with a newline, so it matches a whole line:
    // "sentrova_up 1" cannot be found inside a comment line or a longer value. The targets are
    // URL-encoded, %20 being the space in "rack 1".
    const struct {
        const char* target;
        const char* up;
        const char* maintenance;
        const char* end;  // nullptr: no end series
    } cases[] = {
        {"rack%201", "\nsentrova_up 1\n", "\nsentrova_maintenance 1\n",
         "\nsentrova_maintenance_end_timestamp_seconds 1765890000.5\n"},
        {"rack%202", "\nsentrova_up 0\n", "\nsentrova_maintenance 1\n", nullptr},
        {"rack%203", "\nsentrova_up 0\n", "\nsentrova_maintenance 0\n", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const std::string text = body(c.target);
        EXPECT_NE(text.find(c.up), std::string::npos) << text;
        EXPECT_NE(text.find(c.maintenance), std::string::npos) << text;
        EXPECT_NE(text.find("# TYPE sentrova_maintenance gauge\n"), std::string::npos) << text;
        if (c.end != nullptr)
            EXPECT_NE(text.find(c.end), std::string::npos) << text;
        else
            EXPECT_EQ(text.find("sentrova_maintenance_end_timestamp_seconds"), std::string::npos) << text;
    }

    // The maintenance ends: its record goes, and the next reads say so.
    ASSERT_TRUE(records.Remove("timed", error)) << error;
    // The exporter notices a removed record in its own time, so the probe is repeated for up to 5
    // s. The checks after it rely on that wait: by then the removal has been read.
    EXPECT_TRUE(WaitUntil([&] { return body("rack%201").find("\nsentrova_maintenance 0\n") != std::string::npos; },
                          milliseconds(5000)))
        << body("rack%201");
    EXPECT_EQ(body("rack%201").find("sentrova_maintenance_end_timestamp_seconds"), std::string::npos);
    EXPECT_NE(body("rack%202").find("\nsentrova_maintenance 1\n"), std::string::npos);

    // Without the option no probe speaks of maintenances.
    RunningExporter plain(settings);
    ASSERT_TRUE(plain.ok) << plain.error;
    // The record for rack 2 still exists here, so the silence comes from the missing option and
    // not from an empty directory. The bare name also matches the end series, being its prefix.
    const std::string text = plain.Get("/probe?target=rack%202")->body;
    EXPECT_EQ(text.find("sentrova_maintenance"), std::string::npos) << text;
}

TEST(ExporterMaintenance, OptionNamesADirectory)
{
    // Builds what main would get: the program name first, then the arguments, then a null pointer
    // that argc does not count. The pointers are taken after the insert, as inserting moves the
    // strings. `args` is a copy, so the parser gets writable text.
    auto parse = [](std::vector<std::string> args, TExporterOptions& o) {
        args.insert(args.begin(), "sentrova-exporter");
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        std::string message;
        return ParseExporterOptions(static_cast<int>(args.size()), argv.data(), o, message);
    };
    TExporterOptions o;
    EXPECT_EQ(parse({"--maintenance-dir", "/var/lib/sentrova/maintenance"}, o), TParseOutcome::Run);
    EXPECT_EQ(o.maintenanceDir, "/var/lib/sentrova/maintenance");
    TExporterOptions none;
    EXPECT_EQ(parse({}, none), TParseOutcome::Run);
    EXPECT_EQ(none.maintenanceDir, "");
    TExporterOptions empty;
    // An empty value is refused, although an option left out also leaves the directory empty:
    // giving the option without a directory is a mistake, not a way to switch it off.
    EXPECT_EQ(parse({"--maintenance-dir", ""}, empty), TParseOutcome::Error);
}

}  // namespace
