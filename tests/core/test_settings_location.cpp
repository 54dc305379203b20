// Where the settings file lies: beside the executable while its directory is
// writable, else under the user's configuration directory, created on the
// first save; a file named on the command line overrides both.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "Config.h"
#include "SettingsText.h"
#include "TempFiles.h"
#include "WatchdogClass.h"
#include "WdTarget.h"

namespace fs = std::filesystem;

namespace {

// Returns a copy, because the pointer from getenv may go stale once the variable is changed.
// nullopt means unset, which is kept apart from set but empty.
std::optional<std::string> GetEnv(const char* name)
{
    const char* value = std::getenv(name);
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

// Undoes what GetEnv recorded: nullopt removes the variable instead of leaving it empty, so a
// variable that was unset before a test is unset again after it.
void SetEnv(const char* name, const std::optional<std::string>& value)
{
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

// The location as an unprivileged user finds it: root writes to any
// directory, so as root the rule runs in a child that has dropped to nobody.
std::string LocateUnprivileged(const std::string& exe)
{
    // Without root the process is already bound by the directory modes, so the rule can run here
    // directly.
    if (geteuid() != 0)
        return Utf8(DefaultSettingsPath(wxString::FromUTF8(exe.c_str())));
    // The pipe must exist before the fork so that both processes share it: the child writes its
    // answer to fds[1], the parent reads it from fds[0].
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    // Dropping to nobody cannot be undone within a process, so a child does it and the test itself
    // stays root. The child inherits HOME and XDG_CONFIG_HOME as the test has set them.
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        std::string answer;
        // The order matters: once setuid has given up root, setgroups and setgid would be refused.
        // A failure travels back as the answer, so it shows up as a mismatch in the caller's
        // comparison.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            answer = "could not drop to nobody";
        else
            answer = Utf8(DefaultSettingsPath(wxString::FromUTF8(exe.c_str())));
        const ssize_t written = write(fds[1], answer.data(), answer.size());
        // _exit leaves at once, without the exit handlers, static destructors and stdio flushes
        // that belong to the parent's test run.
        _exit(written == static_cast<ssize_t>(answer.size()) ? 0 : 1);
    }
    // The parent has to close its own copy of the write end. While any copy is open, read never
    // reports end of file and the loop below would hang.
    close(fds[1]);
    std::string answer;
    char buffer[4096];
    ssize_t n;
    // One read may return only part of the answer, so pieces are appended until end of file (0) or
    // an error (-1).
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        answer.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    // Reaps the child so that it does not linger as a zombie. The answer is complete by now, since
    // end of file came first.
    waitpid(child, &status, 0);
    return answer;
}

// A scratch tree that nobody may walk: build/ writable by all, readonly/
// writable by none but root; XDG_CONFIG_HOME and HOME restored afterwards.
class SettingsLocation : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(scratch.Path().empty());
        dir = scratch.Path();
        // The child running as nobody must be able to pass through the scratch directory to reach
        // build/ and readonly/.
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
        fs::create_directories(dir + "/build");
        fs::create_directories(dir + "/readonly");
        fs::create_directories(dir + "/home");
        // The modes are set with chmod because those given at creation are narrowed by the umask.
        // 0777 lets nobody write to build/; 0555 still allows entering readonly/ but not creating
        // files in it.
        ASSERT_EQ(chmod((dir + "/build").c_str(), 0777), 0);
        ASSERT_EQ(chmod((dir + "/readonly").c_str(), 0555), 0);
        // Both variables are saved before the first change. HOME then points into the scratch
        // tree, so the fallback under ~/.config can never reach the real user's settings.
        savedXdg = GetEnv("XDG_CONFIG_HOME");
        savedHome = GetEnv("HOME");
        setenv("HOME", (dir + "/home").c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
    }
    void TearDown() override
    {
        SetEnv("XDG_CONFIG_HOME", savedXdg);
        SetEnv("HOME", savedHome);
        chmod((dir + "/readonly").c_str(), 0755);  // so that the folder can go
    }

    // Destroyed with the fixture, which happens after TearDown, so readonly/ is writable again by
    // then.
    TempDir scratch;
    std::string dir;
    std::optional<std::string> savedXdg, savedHome;
};

// Placeholders in the table: {dir} the scratch tree, {bin} an installed
// programs' directory.
std::string Expand(std::string text, const std::string& dir, const std::string& bin)
{
    // The keys are replaced one after the other, {dir} first. With dir "/tmp/t",
    // "{dir}/build/sentrova" becomes "/tmp/t/build/sentrova"; text without a placeholder comes
    // back unchanged.
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"{dir}", dir}, {"{bin}", bin}}) {
        // The search resumes behind the inserted value, so a value that contained its own key
        // could not loop forever.
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
            text.replace(at, key.size(), value);
    }
    return text;
}

}  // namespace

TEST_F(SettingsLocation, RuleTable)
{
    const std::string installed = "/usr/bin";
    // The {bin} rows rest on this directory counting as installed, with or without a trailing
    // slash, and the {dir}/build rows on theirs not counting. Checking it first keeps a wrong
    // premise from looking like a wrong rule.
    ASSERT_TRUE(IsInstalledProgramDirectory(wxString(installed)));
    ASSERT_TRUE(IsInstalledProgramDirectory(wxString(installed + "/")));
    ASSERT_FALSE(IsInstalledProgramDirectory(wxString(dir + "/build")));

    struct Case {
        const char* name;
        const char* exe;
        const char* xdg;  // nullptr: unset
        // Set where the answer must hold for an ordinary user. The readonly/ rows need it, because
        // root could write there and would get the path beside the executable.
        bool unprivileged;
        const char* expected;
    } cases[] = {
        {"writable build directory", "{dir}/build/sentrova", nullptr, false, "{dir}/build/sentrovaSettings.ini"},
        {"writable build directory, XDG set", "{dir}/build/sentrova", "{dir}/xdg", false,
         "{dir}/build/sentrovaSettings.ini"},
        {"writable for an operator too", "{dir}/build/sentrova", "{dir}/xdg", true,
         "{dir}/build/sentrovaSettings.ini"},
        {"portable copy under another name", "{dir}/build/wd-tool", nullptr, false,
         "{dir}/build/wd-toolSettings.ini"},
        {"read-only directory, XDG set", "{dir}/readonly/sentrova", "{dir}/xdg", true,
         "{dir}/xdg/sentrova/sentrovaSettings.ini"},
        {"read-only directory, XDG with a trailing slash", "{dir}/readonly/sentrova", "{dir}/xdg/", true,
         "{dir}/xdg/sentrova/sentrovaSettings.ini"},
        {"read-only directory, XDG unset", "{dir}/readonly/sentrova", nullptr, true,
         "{dir}/home/.config/sentrova/sentrovaSettings.ini"},
        {"read-only directory, XDG empty", "{dir}/readonly/sentrova", "", true,
         "{dir}/home/.config/sentrova/sentrovaSettings.ini"},
        {"read-only directory, XDG relative", "{dir}/readonly/sentrova", "relative/config", true,
         "{dir}/home/.config/sentrova/sentrovaSettings.ini"},
        {"missing directory", "{dir}/missing/sentrova", "{dir}/xdg", false,
         "{dir}/xdg/sentrova/sentrovaSettings.ini"},
        {"installed, even where writable", "{bin}/sentrova", "{dir}/xdg", false,
         "{dir}/xdg/sentrova/sentrovaSettings.ini"},
        {"installed, XDG unset", "{bin}/sentrova", nullptr, false, "{dir}/home/.config/sentrova/sentrovaSettings.ini"},
    };
    // The environment is set before the lookup so that a forked child inherits it. A null xdg
    // removes the variable, while "" sets it empty; both rows, like the relative path, must end in
    // {dir}/home/.config.
    for (const auto& c : cases) {
        if (c.xdg == nullptr)
            unsetenv("XDG_CONFIG_HOME");
        else
            setenv("XDG_CONFIG_HOME", Expand(c.xdg, dir, installed).c_str(), 1);
        const std::string exe = Expand(c.exe, dir, installed);
        const std::string found =
            c.unprivileged ? LocateUnprivileged(exe) : Utf8(DefaultSettingsPath(wxString::FromUTF8(exe.c_str())));
        EXPECT_EQ(found, Expand(c.expected, dir, installed)) << c.name;
    }
    // Finding the file creates nothing.
    EXPECT_FALSE(fs::exists(dir + "/xdg"));
    // Rows without a usable XDG_CONFIG_HOME fall back to this directory, so it would exist if a
    // mere lookup created it.
    EXPECT_FALSE(fs::exists(dir + "/home/.config"));
}

TEST_F(SettingsLocation, FirstSaveCreatesThePrivateDirectory)
{
    // Neither xdg nor nested exists yet, so the save has to create several levels, and the mode of
    // a parent can be checked as well as that of the last one.
    setenv("XDG_CONFIG_HOME", (dir + "/xdg/nested").c_str(), 1);
    // The executable's directory is missing and therefore not writable, which sends the rule to
    // the user's configuration directory.
    const TSettingsLocation location = FindSettingsLocation(wxString::FromUTF8((dir + "/missing/sentrova").c_str()),
                                                            "Settings.ini");
    ASSERT_TRUE(location.userConfig);
    const std::string file = dir + "/xdg/nested/sentrova/sentrovaSettings.ini";
    ASSERT_EQ(Utf8(location.path), file);

    // Saving dtWatchdogs writes the entries of this global list, so it must exist before the
    // configuration is used.
    Watchdogs = new TWatchdog;
    {
        TConfig cfg(location);
        EXPECT_FALSE(fs::exists(dir + "/xdg"));  // opening creates nothing
        cfg.ConnectDelay = 42;
        ASSERT_TRUE(cfg.Save(dtOptions));
        ASSERT_EQ(Watchdogs->Add("Lab"), 0);
        ASSERT_TRUE(cfg.Save(dtWatchdogs));
    }
    EXPECT_TRUE(fs::is_regular_file(file));
    // The mask leaves just the permission bits; owner_all is 0700, so neither group nor others can
    // enter.
    EXPECT_EQ(fs::status(dir + "/xdg/nested/sentrova").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(dir + "/xdg").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(dir + "/missing"));

    // A fresh, empty list replaces the saved one, so the "Lab" found below can only have come from
    // the file.
    delete Watchdogs;
    Watchdogs = new TWatchdog;
    {
        // The location is looked up anew, as a second program start would do, and must lead to the
        // file that the first save made.
        TConfig again(FindSettingsLocation(wxString::FromUTF8((dir + "/missing/sentrova").c_str()), "Settings.ini"));
        EXPECT_EQ(again.ConnectDelay.load(), 42u);
        ASSERT_EQ(Watchdogs->GetCount(), 1u);
        EXPECT_STREQ(Watchdogs->GetName(0), "Lab");
    }
    delete Watchdogs;
    // Reset to null because ReadWatchdogList refuses to work while a window's list exists, which
    // would upset later tests.
    Watchdogs = nullptr;
}

// The command line's first add to the user's own file makes its directory,
// private, as the window's first save does; a missing directory anywhere
// else is reported, not made.
TEST_F(SettingsLocation, FirstEditCreatesOnlyTheUsersOwnDirectory)
{
    setenv("XDG_CONFIG_HOME", (dir + "/xdg/nested").c_str(), 1);
    const std::string file =
        Utf8(FindSettingsLocation(wxString::FromUTF8((dir + "/missing/sentrova").c_str()), "Settings.ini").path);
    ASSERT_EQ(file, dir + "/xdg/nested/sentrova/sentrovaSettings.ini");
    // The same edit serves all three calls below, so their different results come from the path
    // alone.
    const auto addLab = [](std::vector<TWdEntry>& entries, std::string&) {
        entries.push_back({"Lab", "127.0.0.1", 47061});
        return true;
    };
    std::string error;
    ASSERT_EQ(EditWatchdogList(file, addLab, error), TEditResult::Written) << error;
    EXPECT_TRUE(fs::is_regular_file(file));
    // Every level that had to be made is checked, not only the last: a parent open to others would
    // fail here.
    for (const char* made : {"/xdg", "/xdg/nested", "/xdg/nested/sentrova"})
        EXPECT_EQ(fs::status(dir + made).permissions() & fs::perms::all, fs::perms::owner_all) << made;
    TWdListFile list;
    ASSERT_TRUE(ReadWatchdogList(file, list, error)) << error;
    ASSERT_EQ(list.entries.size(), 1u);
    EXPECT_EQ(list.entries[0].name, "Lab");

    // build/ is writable by all, so this refusal comes from the rule and not from missing
    // permission: the path is outside the user's own configuration directory.
    const std::string elsewhere = dir + "/build/typo/site.ini";
    EXPECT_EQ(EditWatchdogList(elsewhere, addLab, error), TEditResult::Failed);
    EXPECT_EQ(error, "the directory " + dir + "/build/typo of the settings file does not exist");
    EXPECT_FALSE(fs::exists(dir + "/build/typo"));

    // A file where the directory should be: the system's reason, nothing written.
    setenv("XDG_CONFIG_HOME", (dir + "/blocked").c_str(), 1);
    { std::ofstream blocker(dir + "/blocked"); }
    // "blocked" is a regular file, so creating a directory below it fails with ENOTDIR, whose
    // system text ends the expected message. XDG_CONFIG_HOME points at it, so the path still
    // counts as the user's own.
    const std::string blocked = dir + "/blocked/sentrova/sentrovaSettings.ini";
    EXPECT_EQ(EditWatchdogList(blocked, addLab, error), TEditResult::Failed);
    EXPECT_EQ(error, "cannot create the directory " + dir +
                         "/blocked/sentrova for the settings file: Not a directory");
}

// What a --config FILE option opens: that file, whatever the rule would pick.
TEST_F(SettingsLocation, NamedFileOverridesTheRule)
{
    setenv("XDG_CONFIG_HOME", (dir + "/xdg").c_str(), 1);
    // Not in build/, which others may write in: no settings file is written there.
    const std::string named = dir + "/home/site.ini";
    WriteAll(named, SettingsText().Option("ConnectDelay=7").Text());
    TConfig cfg("", wxString::FromUTF8(named.c_str()));
    EXPECT_EQ(Utf8(cfg.FilePath), named);
    EXPECT_EQ(cfg.ConnectDelay.load(), 7u);
    ASSERT_TRUE(cfg.Save(dtOptions));
    EXPECT_FALSE(fs::exists(dir + "/xdg"));
    EXPECT_FALSE(fs::exists(dir + "/build/sentrovaSettings.ini"));
}

// What a program other than the window reads: --config made absolute against
// the working directory (the toolkit would look for a relative name in
// $HOME), or the window's file for the `sentrova` beside the program.
TEST_F(SettingsLocation, OptionResolvesAgainstTheWorkingDirectory)
{
    WriteAll(dir + "/build/site.ini", SettingsText().Text());
    WriteAll(dir + "/home/site.ini", SettingsText().Text());  // a decoy
    // The working directory belongs to the whole process, so it is put back at the end for the
    // tests that follow.
    const fs::path before = fs::current_path();
    fs::current_path(dir + "/build");
    struct Case {
        const char* option;
        bool ok;
        // Serves both outcomes: the resolved path when ok is true, and the path quoted in the
        // error when it is false.
        const char* path;  // {dir}-relative
    } cases[] = {
        {"site.ini", true, "{dir}/build/site.ini"},
        {"./site.ini", true, "{dir}/build/site.ini"},
        {"../build/site.ini", true, "{dir}/build/site.ini"},
        {"{dir}/build/site.ini", true, "{dir}/build/site.ini"},
        {"none.ini", false, "{dir}/build/none.ini"},
        {"../readonly/none.ini", false, "{dir}/readonly/none.ini"},
        {"", true, "{dir}/build/sentrovaSettings.ini"},  // beside the program, existing or not
    };
    for (const Case& c : cases) {
        std::string path;
        std::string error;
        // From {dir}/build, "../readonly/none.ini" must become {dir}/readonly/none.ini, so ".." is
        // resolved even for a file that does not exist. The program is called sentrova-cli, yet
        // the default row expects sentrovaSettings.ini, the window's file.
        const bool ok = SettingsPathFor(Expand(c.option, dir, ""), dir + "/build/sentrova-cli", path, error);
        EXPECT_EQ(ok, c.ok) << c.option << ": " << error;
        if (c.ok) {
            EXPECT_EQ(path, Expand(c.path, dir, "")) << c.option;
        } else {
            EXPECT_EQ(error, "settings file " + Expand(c.path, dir, "") + " does not exist") << c.option;
        }
    }
    // The loop uses EXPECT, not ASSERT, so a failing row cannot return early and skip this line.
    fs::current_path(before);
}
