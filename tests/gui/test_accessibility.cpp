// The main window as assistive technology reads it: the real program in a
// session bus of its own with the accessibility bus, read by the bus's own
// client library (pyatspi, accessible_choice.py), as a screen reader or a
// tool that drives the window through accessibility would read it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ProgramRun.h"
#include "SettingsText.h"
#include "TempFiles.h"

namespace {

// The program copied into `dir`, so that the settings file beside it is the
// test's; started next to the bus client, which prints what it reads.
nlohmann::json ReadChoice(const std::string& dir, const std::vector<std::string>& names, const std::string& typed)
{
    std::filesystem::copy_file(SENTROVA_GUI_PATH, dir + "/sentrova");
    SettingsText list;
    for (size_t i = 0; i < names.size(); ++i)
        list.Watchdog(names[i], "127.0.0.1", 4000 + i % 1000);
    WriteAll(dir + "/sentrovaSettings.ini", list);
    const std::string script =
        "\"$1/sentrova\" & app=$!; /usr/bin/python3 \"$2\" sentrova \"$3\"; rc=$?; kill $app; wait $app; exit $rc";
    const ProgramResult r = RunProgram(
        "/usr/bin/dbus-run-session",
        {"--", "/bin/sh", "-c", script, "sh", dir, SENTROVA_SOURCE_DIR "/tests/gui/accessible_choice.py", typed},
        {{"HOME", dir}, {"XDG_STATE_HOME", dir + "/state"}, {"NO_AT_BRIDGE", "0"}}, dir, std::chrono::seconds(60));
    EXPECT_FALSE(r.killed);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const size_t start = r.out.find('{');
    if (start == std::string::npos) {
        ADD_FAILURE() << "no answer from the bus client: " << r.out << r.err;
        return nlohmann::json();
    }
    return nlohmann::json::parse(r.out.substr(start, r.out.find('\n', start) - start));
}

}  // namespace

// Three watchdogs: a native combo box named "Watchdog", labelled by its
// caption, focusable, with one row per watchdog.
TEST(Accessibility, AShortListIsReadAsTheComboBoxRows)
{
    TempDir dir;
    const nlohmann::json choice = ReadChoice(dir.Path(), {"Rack A", "Rack B", "Hall 7"}, "");
    EXPECT_EQ(choice["role"], "combo box") << choice.dump();
    EXPECT_EQ(choice["name"], "Watchdog");
    EXPECT_EQ(choice["labelled_by"], nlohmann::json::array({"Watchdog:"}));
    EXPECT_EQ(choice["entry"]["name"], "Watchdog");
    EXPECT_TRUE(choice["focusable"]);
    EXPECT_EQ(choice["rows"], nlohmann::json::array({"Rack A", "Rack B", "Hall 7"}));
}

// Ten thousand: the box holds the closest matches of what is typed, typed
// here through the bus itself, so every watchdog can be found and read.
TEST(Accessibility, ALongListIsReadAsTheMatchesOfWhatIsTyped)
{
    TempDir dir;
    std::vector<std::string> names;
    for (int i = 0; i < 10000; ++i)
        names.push_back("Rack " + std::to_string(10000 + i));
    const nlohmann::json first = ReadChoice(dir.Path(), names, "");
    EXPECT_EQ(first["role"], "combo box") << first.dump();
    EXPECT_EQ(first["name"], "Watchdog");
    ASSERT_EQ(first["rows"].size(), 50u) << first.dump();
    EXPECT_EQ(first["rows"][0], "Rack 10000");
    EXPECT_EQ(first["rows"][49], "Rack 10049");

    TempDir again;
    const nlohmann::json typed = ReadChoice(again.Path(), names, "rack 1987");
    std::vector<std::string> expected;
    for (int i = 0; i < 10; ++i)
        expected.push_back("Rack 1987" + std::to_string(i));
    EXPECT_EQ(typed["rows"], nlohmann::json(expected)) << typed.dump();
}
