// The settings file, with real files in a temporary directory: defaults,
// malformed values, the watchdog groups, saving and where the file lies.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/fileconf.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/sstream.h>
#include <wx/stdpaths.h>

#include "Config.h"
#include "SettingsLock.h"
#include "SettingsText.h"
#include "TempFiles.h"
#include "WatchdogClass.h"

namespace fs = std::filesystem;

namespace {

// A fresh directory per test, a global list for the loader to fill, and the
// settings path <dir>/client.exeSettings.ini.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(scratch.Path().empty());
        dir = scratch.Path();
        exe = dir + "/client.exe";
        file = exe + "Settings.ini";
        ASSERT_EQ(Watchdogs, nullptr);
        Watchdogs = new TWatchdog;
    }
    void TearDown() override
    {
        delete Watchdogs;
        Watchdogs = nullptr;
    }

    TConfig* Open() { return new TConfig("Settings.ini", wxString::FromUTF8(exe.c_str())); }

    // Loads the file into a new, empty global list.
    void Reload(std::unique_ptr<TConfig>& cfg)
    {
        cfg.reset();
        delete Watchdogs;
        Watchdogs = new TWatchdog;
        cfg.reset(Open());
    }

    TempDir scratch;
    std::string dir, exe, file;
};

}  // namespace

TEST_F(SettingsFile, PathIsExecutablePathWithNameAppended)
{
    std::unique_ptr<TConfig> cfg(Open());
    EXPECT_EQ(std::string(cfg->FilePath.utf8_str()), dir + "/client.exeSettings.ini");
    EXPECT_TRUE(cfg->Save(dtOptions));
    EXPECT_TRUE(fs::exists(file));
    EXPECT_FALSE(fs::exists(dir + "/Settings.ini"));
}

TEST_F(SettingsFile, ProgramFormUsesTheRunningExecutable)
{
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    // Only reads: the settings file beside the test program is not created.
    TConfig cfg("Settings.ini");
    EXPECT_EQ(std::string(cfg.FilePath.utf8_str()), std::string(self) + "Settings.ini");
    EXPECT_NE(cfg.pConfig, nullptr);
}

TEST_F(SettingsFile, NoFileGivesDefaultsAndCreatesNothing)
{
    std::unique_ptr<TConfig> cfg(Open());
    EXPECT_EQ(cfg->ConnectDelay.load(), 100u);
    EXPECT_FALSE(cfg->PeriodicWDInfoRequest);
    EXPECT_EQ(cfg->PeriodicWDInfoRequestTimer, 10u);
    EXPECT_EQ(Watchdogs->GetCount(), 0u);
    EXPECT_FALSE(Watchdogs->ListChanged);
    cfg.reset();
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(SettingsFile, FreshOptionsSaveWritesOnlyTheOptionsGroupInOrder)
{
    std::unique_ptr<TConfig> cfg(Open());
    ASSERT_TRUE(cfg->Save(dtOptions));
    EXPECT_EQ(ReadAll(file), "[Options]\n"
                             "PeriodicWDInfoRequest=0\n"
                             "PeriodicWDInfoRequestTimer=10\n"
                             "ConnectDelay=100\n");
}

namespace {

struct OptionsCase {
    const char* lines;  // the [Options] group's body
    uint32_t connectDelay;
    bool periodic;
    uint32_t period;
};

}  // namespace

TEST_F(SettingsFile, OptionValuesMissingOrMalformed)
{
    const OptionsCase cases[] = {
        {"", 100, false, 10},
        {"ConnectDelay=abc\n", 0, false, 10},
        {"ConnectDelay=\n", 0, false, 10},
        {"ConnectDelay=80 \n", 0, false, 10},
        {"ConnectDelay= +80\n", 80, false, 10},
        {"ConnectDelay=0080\n", 80, false, 10},
        {"ConnectDelay=80a\n", 0, false, 10},
        {"ConnectDelay=0x10\n", 0, false, 10},
        {"ConnectDelay=-1\n", 4294967295u, false, 10},
        {"ConnectDelay=2147483647\n", 2147483647u, false, 10},
        {"ConnectDelay=2147483648\n", 0, false, 10},
        {"ConnectDelay=-2147483649\n", 0, false, 10},
        {"PeriodicWDInfoRequest=3\n", 100, true, 10},
        {"PeriodicWDInfoRequest=2\n", 100, false, 10},
        {"PeriodicWDInfoRequest=-1\n", 100, true, 10},
        {"PeriodicWDInfoRequest=on\n", 100, false, 10},
        {"PeriodicWDInfoRequestTimer=1\n", 100, false, 1},
        {"PeriodicWDInfoRequestTimer=600\n", 100, false, 600},
        {"PeriodicWDInfoRequestTimer=601\n", 100, false, 600},
        {"PeriodicWDInfoRequestTimer=2147483647\n", 100, false, 600},
        {"PeriodicWDInfoRequestTimer=0\n", 100, false, 10},
        {"PeriodicWDInfoRequestTimer=-5\n", 100, false, 10},
        {"PeriodicWDInfoRequestTimer=ten\n", 100, false, 10},
        {"PeriodicWDInfoRequestTimer=\n", 100, false, 10},
        {"ConnectDelay=7\nPeriodicWDInfoRequest=1\nPeriodicWDInfoRequestTimer=30\n", 7, true, 30},
    };
    for (const auto& c : cases) {
        WriteAll(file, std::string("[Options]\n") + c.lines);
        std::unique_ptr<TConfig> cfg(Open());
        EXPECT_EQ(cfg->ConnectDelay.load(), c.connectDelay) << c.lines;
        EXPECT_EQ(cfg->PeriodicWDInfoRequest, c.periodic) << c.lines;
        EXPECT_EQ(cfg->PeriodicWDInfoRequestTimer, c.period) << c.lines;
    }
}

// Every program's connect time from the settings: the file's delay as it
// was loaded (a malformed one is 0, a single wait), the default without them.
TEST_F(SettingsFile, ConnectTimeFollowsTheLoadedDelay)
{
    EXPECT_EQ(ConnectTimeFor(nullptr), std::chrono::milliseconds(10100));
    const std::pair<const char*, long long> cases[] = {
        {"", 10100}, {"ConnectDelay=7\n", 800}, {"ConnectDelay=abc\n", 100}, {"ConnectDelay=0\n", 100}};
    for (const auto& [lines, ms] : cases) {
        WriteAll(file, std::string("[Options]\n") + lines);
        std::unique_ptr<TConfig> cfg(Open());
        EXPECT_EQ(ConnectTimeFor(cfg.get()), std::chrono::milliseconds(ms)) << lines;
    }
}

TEST_F(SettingsFile, OptionsSaveWritesFlagAsBitAndRoundTrips)
{
    WriteAll(file, "[Options]\nPeriodicWDInfoRequest=3\nConnectDelay=-1\nPeriodicWDInfoRequestTimer=45\n");
    std::unique_ptr<TConfig> cfg(Open());
    ASSERT_TRUE(cfg->Save(dtOptions));
    const std::string text = ReadAll(file);
    EXPECT_NE(text.find("PeriodicWDInfoRequest=1\n"), std::string::npos) << text;
    Reload(cfg);
    EXPECT_TRUE(cfg->PeriodicWDInfoRequest);
    EXPECT_EQ(cfg->PeriodicWDInfoRequestTimer, 45u);
    EXPECT_EQ(cfg->ConnectDelay.load(), 4294967295u);

    cfg->PeriodicWDInfoRequest = false;
    cfg->ConnectDelay = 65535;
    ASSERT_TRUE(cfg->Save(dtOptions));
    Reload(cfg);
    EXPECT_FALSE(cfg->PeriodicWDInfoRequest);
    EXPECT_EQ(cfg->ConnectDelay.load(), 65535u);
}

namespace {

struct ListCase {
    const char* name;
    const char* text;  // whole file
    uint32_t count;
    // Expected first and last entries.
    const char* firstName;
    const char* firstAddress;
    uint32_t firstPort;
    const char* lastName;
    const char* lastAddress;
    uint32_t lastPort;
};

}  // namespace

TEST_F(SettingsFile, WatchdogGroupsLoad)
{
    const ListCase cases[] = {
        {"count beyond the groups", "[Watchdogs]\nCount=2\n[Watchdog0]\nName=Lab\nAddress=10.1.2.3\nPort=8000\n", 2,
         "Lab", "10.1.2.3", 8000, "New WD", "0.0.0.0", 0},
        {"groups beyond the count",
         "[Watchdogs]\nCount=1\n[Watchdog0]\nName=A\nAddress=1.1.1.1\nPort=1\n[Watchdog1]\nName=B\n", 1, "A",
         "1.1.1.1", 1, "A", "1.1.1.1", 1},
        {"port with a letter", "[Watchdogs]\nCount=1\n[Watchdog0]\nName=A\nPort=80a\n", 1, "A", "0.0.0.0",
         4294967295u, "A", "0.0.0.0", 4294967295u},
        {"empty port", "[Watchdogs]\nCount=1\n[Watchdog0]\nPort=\n", 1, "New WD", "0.0.0.0", 4294967295u, "New WD",
         "0.0.0.0", 4294967295u},
        {"unset port as saved", "[Watchdogs]\nCount=1\n[Watchdog0]\nPort=4294967295\n", 1, "New WD", "0.0.0.0",
         4294967295u, "New WD", "0.0.0.0", 4294967295u},
        {"port above 65535", "[Watchdogs]\nCount=1\n[Watchdog0]\nPort=70000\n", 1, "New WD", "0.0.0.0", 70000,
         "New WD", "0.0.0.0", 70000},
        {"empty name and address", "[Watchdogs]\nCount=1\n[Watchdog0]\nName=\nAddress=\nPort=9\n", 1, "", "", 9,
         "", "", 9},
        {"long address, held whole", "[Watchdogs]\nCount=1\n[Watchdog0]\nAddress=123456789012345678901234\n", 1,
         "New WD", "123456789012345678901234", 0, "New WD", "123456789012345678901234", 0},
        {"IPv6 address in its long form",
         "[Watchdogs]\nCount=1\n[Watchdog0]\nAddress=0000:0000:0000:0000:0000:0000:0000:0001\nPort=4000\n", 1,
         "New WD", "0000:0000:0000:0000:0000:0000:0000:0001", 4000, "New WD",
         "0000:0000:0000:0000:0000:0000:0000:0001", 4000},
    };
    for (const auto& c : cases) {
        delete Watchdogs;
        Watchdogs = new TWatchdog;
        WriteAll(file, c.text);
        std::unique_ptr<TConfig> cfg(Open());
        ASSERT_EQ(Watchdogs->GetCount(), c.count) << c.name;
        EXPECT_TRUE(Watchdogs->ListChanged) << c.name;
        const uint32_t last = c.count - 1;
        EXPECT_STREQ(Watchdogs->GetName(0), c.firstName) << c.name;
        EXPECT_STREQ(Watchdogs->GetAddress(0), c.firstAddress) << c.name;
        EXPECT_EQ(Watchdogs->GetPort(0), c.firstPort) << c.name;
        EXPECT_STREQ(Watchdogs->GetName(last), c.lastName) << c.name;
        EXPECT_STREQ(Watchdogs->GetAddress(last), c.lastAddress) << c.name;
        EXPECT_EQ(Watchdogs->GetPort(last), c.lastPort) << c.name;
    }
}

TEST_F(SettingsFile, BadCountsLoadNothingAndCountsBeyondTheLimitAreReadToIt)
{
    const std::string group0 = "[Watchdog0]\nName=A\n";
    const std::string max = std::to_string(WATCHDOGS_MAX);
    const std::string beyond = std::to_string(WATCHDOGS_MAX + 1);
    // What the count says; read without a list, so that no case costs a
    // hundred thousand entries.
    struct Case {
        std::string count;
        std::string listedBeyond;  // ListedBeyondLimit
    } cases[] = {
        {"abc", ""},
        {"", ""},
        {"-3", ""},
        {"-99999999999", ""},
        {"0", ""},
        {"1001", ""},
        {max, ""},
        {beyond, beyond},
        {" +000" + beyond, beyond},
        {"2147483647", "2147483647"},
        {"99999999999999999999999", "99999999999999999999999"},
        {"99999999999x", ""},
    };
    delete Watchdogs;
    Watchdogs = nullptr;
    for (const auto& c : cases) {
        WriteAll(file, "[Watchdogs]\nCount=" + c.count + "\n" + group0);
        std::unique_ptr<TConfig> cfg(Open());
        EXPECT_EQ(cfg->ListedBeyondLimit, c.listedBeyond) << c.count;
    }

    // What is loaded: nothing for a malformed count, up to the limit otherwise.
    struct Loads {
        std::string count;
        uint32_t loaded;
    } loads[] = {{"abc", 0}, {"-3", 0}, {"1001", 1001}, {max, static_cast<uint32_t>(WATCHDOGS_MAX)},
                 {"99999999999", static_cast<uint32_t>(WATCHDOGS_MAX)}};
    for (const auto& c : loads) {
        delete Watchdogs;
        Watchdogs = new TWatchdog;
        WriteAll(file, "[Watchdogs]\nCount=" + c.count + "\n" + group0);
        std::unique_ptr<TConfig> cfg(Open());
        ASSERT_EQ(Watchdogs->GetCount(), c.loaded) << c.count;
        if (c.loaded > 0) {
            EXPECT_STREQ(Watchdogs->GetName(0), "A") << c.count;
            EXPECT_STREQ(Watchdogs->GetName(c.loaded - 1), "New WD") << c.count;
        }
    }
}

// A file listing more watchdogs than the loader reads: the list is never
// written back short, whichever way a save comes, and the file stays as it
// was to the byte; the options may still be saved, keeping every group.
TEST_F(SettingsFile, AListBeyondTheLimitIsNeverSavedOver)
{
    const std::string beyond = std::to_string(WATCHDOGS_MAX + 1);
    const std::string text = "[Options]\nConnectDelay=7\n[Watchdogs]\nCount=" + beyond +
                             "\n[Watchdog0]\nName=A\nAddress=10.0.0.1\nPort=80\n[Watchdog" +
                             std::to_string(WATCHDOGS_MAX) + "]\nName=Last\nAddress=10.0.0.2\nPort=81\n";
    WriteAll(file, text);
    std::unique_ptr<TConfig> cfg(Open());
    ASSERT_EQ(cfg->ListedBeyondLimit, beyond);
    const std::string refusal =
        file + " lists " + beyond + " watchdogs, more than the " + std::to_string(WATCHDOGS_MAX) + " this program reads";
    EXPECT_EQ(cfg->ListLimitText(), refusal);

    Watchdogs->SetName(0, "Renamed");
    for (bool overwrite : {false, true}) {
        EXPECT_EQ(cfg->SaveChecked(dtWatchdogs, overwrite), TSaveResult::Failed);
        EXPECT_EQ(cfg->LastError, refusal + "; nothing was written");
        EXPECT_EQ(ReadAll(file), text);
        EXPECT_FALSE(fs::exists(file + ".bak"));
    }

    cfg->ConnectDelay = 9;
    ASSERT_TRUE(cfg->Save(dtOptions)) << cfg->LastError;
    const std::string saved = ReadAll(file);
    EXPECT_NE(saved.find("ConnectDelay=9\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("Count=" + beyond + "\n[Watchdog0]\nName=A\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("Name=Last\n"), std::string::npos) << saved;
}

// Nor is a list written that the next load would cut short, nor one over a
// file that another program made longer than the limit meanwhile, even when
// the operator chose to overwrite that program's change.
TEST_F(SettingsFile, NoSaveMakesOrReplacesAListBeyondTheLimit)
{
    const std::string small = SettingsText{{"A", "10.0.0.1", 80}};
    WriteAll(file, small);
    std::unique_ptr<TConfig> cfg(Open());
    ASSERT_TRUE(cfg->ListedBeyondLimit.empty());
    for (long i = 1; i <= WATCHDOGS_MAX; ++i)
        ASSERT_GE(Watchdogs->Add("more"), 0);
    EXPECT_FALSE(cfg->Save(dtWatchdogs));
    EXPECT_EQ(cfg->LastError, "a list of " + std::to_string(WATCHDOGS_MAX + 1) + " watchdogs is more than the " +
                                  std::to_string(WATCHDOGS_MAX) + " this program reads; nothing was written");
    EXPECT_EQ(ReadAll(file), small);
    while (Watchdogs->GetCount() > 1)
        Watchdogs->Delete(Watchdogs->GetCount() - 1);

    const std::string outside = "[Watchdogs]\nCount=" + std::to_string(WATCHDOGS_MAX + 5) + "\n[Watchdog0]\nName=B\n";
    WriteAll(file, outside);
    EXPECT_EQ(cfg->SaveChecked(dtWatchdogs, false), TSaveResult::FileChanged);
    EXPECT_EQ(cfg->SaveChecked(dtWatchdogs, true), TSaveResult::Failed);
    EXPECT_NE(cfg->LastError.find(" lists " + std::to_string(WATCHDOGS_MAX + 5) + " watchdogs, more than the"),
              std::string::npos)
        << cfg->LastError;
    EXPECT_EQ(ReadAll(file), outside);
    EXPECT_FALSE(fs::exists(file + ".bak"));

    // Taken afresh, the long list is read to the limit and refused the same way.
    ASSERT_TRUE(cfg->Reload()) << cfg->LastError;
    EXPECT_EQ(Watchdogs->GetCount(), static_cast<uint32_t>(WATCHDOGS_MAX));
    EXPECT_EQ(cfg->SaveChecked(dtWatchdogs, false), TSaveResult::Failed);
    EXPECT_EQ(ReadAll(file), outside);
}

TEST_F(SettingsFile, WithoutAListOnlyOptionsAreLoaded)
{
    WriteAll(file, "[Options]\nConnectDelay=5\n[Watchdogs]\nCount=1\n[Watchdog0]\nName=A\n");
    delete Watchdogs;
    Watchdogs = nullptr;
    std::unique_ptr<TConfig> cfg(Open());
    EXPECT_EQ(cfg->ConnectDelay.load(), 5u);
    EXPECT_TRUE(cfg->Save(dtWatchdogs));  // nothing to write
    EXPECT_EQ(ReadAll(file), "[Options]\nConnectDelay=5\n[Watchdogs]\nCount=1\n[Watchdog0]\nName=A\n");
}

TEST_F(SettingsFile, ShrunkListLeavesOldGroupsButLoadsByCount)
{
    std::unique_ptr<TConfig> cfg(Open());
    for (int i = 0; i < 3; ++i) {
        const std::string name = "wd" + std::to_string(i);
        const int index = Watchdogs->Add(name.c_str());
        Watchdogs->SetAddress(index, ("10.0.0." + std::to_string(i)).c_str());
        Watchdogs->SetPort(index, 7000 + i);
    }
    ASSERT_TRUE(cfg->Save(dtWatchdogs));
    Watchdogs->Delete(0);
    Watchdogs->Delete(1);
    ASSERT_EQ(Watchdogs->GetCount(), 1u);
    ASSERT_TRUE(cfg->Save(dtWatchdogs));

    const std::string text = ReadAll(file);
    EXPECT_NE(text.find("Count=1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[Watchdog0]\nName=wd1\nAddress=10.0.0.1\nPort=7001\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[Watchdog1]\nName=wd1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[Watchdog2]\nName=wd2\n"), std::string::npos) << text;

    Reload(cfg);
    ASSERT_EQ(Watchdogs->GetCount(), 1u);
    EXPECT_STREQ(Watchdogs->GetName(0), "wd1");
    EXPECT_STREQ(Watchdogs->GetAddress(0), "10.0.0.1");
    EXPECT_EQ(Watchdogs->GetPort(0), 7001u);
}

TEST_F(SettingsFile, UnsetPortIsSavedAndStaysUnset)
{
    std::unique_ptr<TConfig> cfg(Open());
    ASSERT_EQ(Watchdogs->Add("no port"), 0);
    ASSERT_TRUE(cfg->Save(dtWatchdogs));
    EXPECT_NE(ReadAll(file).find("Port=4294967295\n"), std::string::npos);
    Reload(cfg);
    ASSERT_EQ(Watchdogs->GetCount(), 1u);
    EXPECT_EQ(Watchdogs->GetPort(0), 4294967295u);
}

TEST_F(SettingsFile, OptionsSaveKeepsTheSavedWatchdogGroups)
{
    WriteAll(file, "; kept comment\n[Watchdogs]\nCount=1\n[Watchdog0]\nName=Old\nAddress=1.2.3.4\nPort=10\n"
                   "[Other]\nUnused=yes\n");
    std::unique_ptr<TConfig> cfg(Open());
    ASSERT_EQ(Watchdogs->GetCount(), 1u);
    Watchdogs->SetName(0, "Changed in memory");
    Watchdogs->Add("Added in memory");
    cfg->ConnectDelay = 250;
    ASSERT_TRUE(cfg->Save(dtOptions));

    const std::string text = ReadAll(file);
    EXPECT_NE(text.find("; kept comment"), std::string::npos) << text;
    EXPECT_NE(text.find("[Other]\nUnused=yes"), std::string::npos) << text;
    EXPECT_EQ(text.find("memory"), std::string::npos) << text;
    Reload(cfg);
    EXPECT_EQ(cfg->ConnectDelay.load(), 250u);
    ASSERT_EQ(Watchdogs->GetCount(), 1u);
    EXPECT_STREQ(Watchdogs->GetName(0), "Old");
}

TEST_F(SettingsFile, Utf8NameRoundTrips)
{
    const char name[] = "Serverraum S\xC3\xBC" "d";
    std::unique_ptr<TConfig> cfg(Open());
    ASSERT_EQ(Watchdogs->Add(name), 0);
    Watchdogs->SetAddress(0, "192.0.2.1");
    Watchdogs->SetPort(0, 4000);
    ASSERT_TRUE(cfg->Save(dtWatchdogs));
    EXPECT_NE(ReadAll(file).find(std::string("Name=") + name + "\n"), std::string::npos);
    Reload(cfg);
    ASSERT_EQ(Watchdogs->GetCount(), 1u);
    EXPECT_STREQ(Watchdogs->GetName(0), name);
    EXPECT_STREQ(Watchdogs->GetAddress(0), "192.0.2.1");
    EXPECT_EQ(Watchdogs->GetPort(0), 4000u);
}

// Option values expand references to the environment; names and addresses
// are the operator's text and round-trip exactly as typed.
TEST_F(SettingsFile, OptionsExpandVariablesNamesAndAddressesStayAsTyped)
{
    ASSERT_NE(std::getenv("HOME"), nullptr);
    ASSERT_EQ(setenv("SENTROVA_TEST_DELAY", "250", 1), 0);
    WriteAll(file, "[Options]\nConnectDelay=${SENTROVA_TEST_DELAY}\n"
                   "[Watchdogs]\nCount=1\n[Watchdog0]\nName=Rack $HOME\nAddress=${HOST}%PATH%\n");
    std::unique_ptr<TConfig> cfg(Open());
    unsetenv("SENTROVA_TEST_DELAY");
    EXPECT_EQ(cfg->ConnectDelay.load(), 250u);
    ASSERT_EQ(Watchdogs->GetCount(), 1u);
    EXPECT_STREQ(Watchdogs->GetName(0), "Rack $HOME");
    EXPECT_STREQ(Watchdogs->GetAddress(0), "${HOST}%PATH%");

    ASSERT_TRUE(cfg->Save(dtWatchdogs));
    EXPECT_NE(ReadAll(file).find("Name=Rack $HOME\n"), std::string::npos);
    Reload(cfg);
    ASSERT_EQ(Watchdogs->GetCount(), 1u);
    EXPECT_STREQ(Watchdogs->GetName(0), "Rack $HOME");
    EXPECT_STREQ(Watchdogs->GetAddress(0), "${HOST}%PATH%");
}

TEST_F(SettingsFile, UnwritableDirectoryMakesSaveFail)
{
    const std::string missing = dir + "/missing/dir/client.exe";
    std::unique_ptr<TConfig> cfg(new TConfig("Settings.ini", wxString::FromUTF8(missing.c_str())));
    EXPECT_FALSE(cfg->Save(dtOptions));
    Watchdogs->Add("wd");
    EXPECT_FALSE(cfg->Save(dtWatchdogs));
    EXPECT_FALSE(fs::exists(dir + "/missing"));
}

TEST_F(SettingsFile, NoConfigurationObjectMakesSaveFail)
{
    std::unique_ptr<TConfig> cfg(Open());
    delete cfg->pConfig;
    cfg->pConfig = nullptr;
    EXPECT_FALSE(cfg->Save(dtOptions));
    EXPECT_FALSE(cfg->Save(dtWatchdogs));
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(SettingsFile, SaveReplacesTheFileAtomically)
{
    std::unique_ptr<TConfig> cfg(Open());
    cfg->ConnectDelay = 1;
    ASSERT_TRUE(cfg->Save(dtOptions));
    const std::string before = ReadAll(file);
    const std::string link = dir + "/old-copy";
    ASSERT_EQ(::link(file.c_str(), link.c_str()), 0);
    struct stat oldStat;
    ASSERT_EQ(stat(file.c_str(), &oldStat), 0);

    cfg->ConnectDelay = 2;
    ASSERT_TRUE(cfg->Save(dtOptions));
    struct stat newStat;
    ASSERT_EQ(stat(file.c_str(), &newStat), 0);
    EXPECT_NE(newStat.st_ino, oldStat.st_ino);
    EXPECT_EQ(ReadAll(link), before);
    EXPECT_NE(ReadAll(file).find("ConnectDelay=2\n"), std::string::npos);
}

// A hand-edited file the parser stumbles over loads without a toolkit assert
// (the test entry fails on any), and asserts elsewhere still get through.
TEST_F(SettingsFile, MalformedSyntaxLoadsWithoutAsserts)
{
    WriteAll(file, "=stray\n[Watchdogs]\nCount=1\n[Watchdog0]\nName=A\n[Watchdogs]\nCount=1\n");
    std::unique_ptr<TConfig> cfg(Open());
    EXPECT_EQ(Watchdogs->GetCount(), 1u);
    EXPECT_STREQ(Watchdogs->GetName(0), "A");

    bool seen = false;
    static bool* seenPtr;
    seenPtr = &seen;
    const wxAssertHandler_t before =
        wxSetAssertHandler([](const wxString&, int, const wxString&, const wxString&, const wxString&) { *seenPtr = true; });
    { std::unique_ptr<TConfig> again(Open()); }
    wxFAIL_MSG("an assert outside the parser");
    wxSetAssertHandler(before);
    EXPECT_TRUE(seen);
}

// Another program's change is never written over unseen: Save refuses it,
// SaveChecked writes over it only when told to and keeps it as .bak.
TEST_F(SettingsFile, AnOutsideChangeIsRefusedUnlessOverwritten)
{
    WriteAll(file, "[Options]\nConnectDelay=7\n");
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    std::unique_ptr<TConfig> cfg(Open());
    const std::string outside = "[Options]\nConnectDelay=8\n[Notes]\nby=hand\n";
    WriteAll(file, outside);
    cfg->ConnectDelay = 9;
    EXPECT_FALSE(cfg->Save(dtOptions));
    EXPECT_NE(cfg->LastError.find("changed by another program"), std::string::npos) << cfg->LastError;
    EXPECT_EQ(cfg->SaveChecked(dtOptions, false), TSaveResult::FileChanged);
    EXPECT_EQ(ReadAll(file), outside);
    EXPECT_FALSE(fs::exists(file + ".bak"));

    EXPECT_EQ(cfg->SaveChecked(dtOptions, true), TSaveResult::Saved);
    EXPECT_EQ(ReadAll(file), "[Options]\nConnectDelay=9\nPeriodicWDInfoRequest=0\nPeriodicWDInfoRequestTimer=10\n");
    EXPECT_EQ(ReadAll(file + ".bak"), outside);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((file + ".bak").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Now seen: the next save goes through.
    EXPECT_TRUE(cfg->Save(dtOptions));
}

// The window's Save takes the writers' lock: while another process holds it,
// Save waits a bounded time, then fails and writes nothing.
TEST_F(SettingsFile, SaveWaitsForTheWritersLockAndGivesUp)
{
    WriteAll(file, "[Options]\nConnectDelay=7\n");
    std::unique_ptr<TConfig> cfg(Open());
    int ready[2];
    int done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        close(done[1]);
        TSettingsLock lock;
        std::string error;
        const char ok = lock.Acquire(file, std::chrono::milliseconds(0), error) ? '1' : '0';
        (void)!write(ready[1], &ok, 1);
        char c;
        (void)!read(done[0], &c, 1);  // until the parent is through
        _exit(0);
    }
    close(ready[1]);
    close(done[0]);
    char ok = '0';
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, '1');
    cfg->ConnectDelay = 9;
    EXPECT_EQ(cfg->SaveChecked(dtOptions, false), TSaveResult::Failed);
    EXPECT_NE(cfg->LastError.find("another program is changing the settings file"), std::string::npos)
        << cfg->LastError;
    EXPECT_EQ(ReadAll(file), "[Options]\nConnectDelay=7\n");
    close(done[1]);
    int status = 0;
    waitpid(child, &status, 0);
    close(ready[0]);
    // Once it is free, the same save goes through.
    EXPECT_EQ(cfg->SaveChecked(dtOptions, false), TSaveResult::Saved);
}

// Off when missing, and an untouched file keeps its option keys; once on it
// is stored, and a stored value is read back by its lowest bit.
TEST_F(SettingsFile, ReconnectAutomaticallyIsOffWhenMissingAndStoredOnceOn)
{
    std::unique_ptr<TConfig> cfg(Open());
    EXPECT_FALSE(cfg->ReconnectAutomatically);
    ASSERT_TRUE(cfg->Save(dtOptions));
    EXPECT_EQ(ReadAll(file).find("ReconnectAutomatically"), std::string::npos);

    cfg->ReconnectAutomatically = true;
    ASSERT_TRUE(cfg->Save(dtOptions));
    EXPECT_NE(ReadAll(file).find("ReconnectAutomatically=1\n"), std::string::npos);
    cfg.reset(Open());
    EXPECT_TRUE(cfg->ReconnectAutomatically);
    cfg->ReconnectAutomatically = false;
    ASSERT_TRUE(cfg->Save(dtOptions));
    EXPECT_NE(ReadAll(file).find("ReconnectAutomatically=0\n"), std::string::npos);

    const struct {
        const char* stored;
        bool on;
    } cases[] = {{"1", true}, {"0", false}, {"3", true}, {"2", false}, {"-1", true}, {"yes", false}, {"", false}};
    for (const auto& c : cases) {
        WriteAll(file, std::string("[Options]\nReconnectAutomatically=") + c.stored + "\n");
        cfg.reset(Open());
        EXPECT_EQ(cfg->ReconnectAutomatically, c.on) << "stored " << c.stored;
    }
}

// The reader decodes some invalid sequences leniently into characters beyond
// Unicode, which cannot be encoded again. Such a file is not UTF-8 and loads as
// Latin-1, like any other: without an assert (the test entry fails on any),
// and a save keeps every line, also in groups the program does not read.
// How the bytes of a file become text: UTF-8 with or without a byte order
// mark as it is, anything else as Latin-1; either way the names come out as
// UTF-8.
TEST_F(SettingsFile, FilesAreReadAsUtf8OrElseAsLatin1)
{
    const struct {
        const char* what;
        std::string bytes;
        const char* name;  // as UTF-8
    } cases[] = {
        {"UTF-8", "[Watchdogs]\nCount=1\n[Watchdog0]\nName=S\xC3\xBC" "d\n", "S\xC3\xBC" "d"},
        {"UTF-8 with a byte order mark", "\xEF\xBB\xBF[Watchdogs]\nCount=1\n[Watchdog0]\nName=S\xC3\xBC" "d\n",
         "S\xC3\xBC" "d"},
        {"Latin-1", "[Watchdogs]\nCount=1\n[Watchdog0]\nName=S\xFC" "d\n", "S\xC3\xBC" "d"},
        {"an overlong form", "[Watchdogs]\nCount=1\n[Watchdog0]\nName=a\xC0\xAF" "b\n", "a\xC3\x80\xC2\xAF" "b"},
    };
    for (const auto& c : cases) {
        delete Watchdogs;
        Watchdogs = new TWatchdog;
        WriteAll(file, c.bytes);
        std::unique_ptr<TConfig> cfg(Open());
        ASSERT_EQ(Watchdogs->GetCount(), 1u) << c.what;
        EXPECT_EQ(std::string(Watchdogs->GetName(0)), c.name) << c.what;
    }
}

TEST_F(SettingsFile, BytesBeyondUnicodeLoadAsLatin1AndSurviveASave)
{
    WriteAll(file, "[Watchdogs]\nCount=1\n[Watchdog0]\nName=A\xf4\xbe\x9b\x9b" "B\nAddress=10.0.0.\xf4\xbe\x9b\x9b\n"
                   "[Elsewhere]\nNote=x\xf4\xaf\x90\x8dy\n");
    std::unique_ptr<TConfig> cfg(Open());
    ASSERT_EQ(Watchdogs->GetCount(), 1u);
    EXPECT_EQ(std::string(Watchdogs->GetName(0)), "A\xc3\xb4\xc2\xbe\xc2\x9b\xc2\x9b" "B");
    EXPECT_EQ(std::string(Watchdogs->GetAddress(0)).rfind("10.0.0.", 0), 0u);

    ASSERT_TRUE(cfg->Save(dtWatchdogs));
    EXPECT_NE(ReadAll(file).find("Note=x\xc3\xb4\xc2\xaf\xc2\x90\xc2\x8dy\n"), std::string::npos) << ReadAll(file);
}

// The library keeps an entry the file marks immutable ("!Port=...") and would
// still report the write as done: the save fails instead, naming the key, and
// the file stays as it was.
TEST_F(SettingsFile, AnEntryMarkedImmutableFailsTheSaveByName)
{
    const std::string before = "[Watchdogs]\nCount=1\n[Watchdog0]\nName=Lab\nAddress=10.1.2.3\n!Port=8000\n";
    WriteAll(file, before);
    std::unique_ptr<TConfig> cfg(Open());
    ASSERT_EQ(Watchdogs->GetCount(), 1u);
    EXPECT_EQ(Watchdogs->GetPort(0), 8000u);

    Watchdogs->SetPort(0, 9000);
    EXPECT_EQ(cfg->SaveChecked(dtWatchdogs, false), TSaveResult::Failed);
    EXPECT_NE(cfg->LastError.find("Watchdog0/Port could not be stored"), std::string::npos) << cfg->LastError;
    EXPECT_EQ(ReadAll(file), before);

    Watchdogs->SetPort(0, 8000);  // the value it holds: nothing refused
    EXPECT_EQ(cfg->SaveChecked(dtWatchdogs, false), TSaveResult::Saved) << cfg->LastError;
}

// Found by fuzzing: group headers with junk after them, an immutable entry and
// a key given twice. The toolkit then wrote Count where a later line hid it,
// and the next read found another list. Whatever such a file holds, a save
// either takes (a reload reads the same list) or fails and leaves the file.
TEST_F(SettingsFile, ASaveTakesOrFailsWhateverTheFileHolds)
{
    const std::string before(
        "do\ngs[Watchdog\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"
        "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xffs]ogc4\n[Options]\x97"
        "\n!Cou\nPeriodicWD+InfoRequestTimern=6\n2t=\nW[Wa[Watchdogs]\x97\n!Count=tchdogs\xfc]W\nCo"
        "unt=420\n",
        152);
    WriteAll(file, before);
    std::unique_ptr<TConfig> cfg(Open());
    const uint32_t count = Watchdogs->GetCount();
    if (cfg->SaveChecked(dtWatchdogs, true) == TSaveResult::Saved) {
        std::unique_ptr<TConfig> again(Open());
        EXPECT_EQ(Watchdogs->GetCount(), count);
    } else {
        EXPECT_NE(cfg->LastError.find("could not be stored"), std::string::npos) << cfg->LastError;
        EXPECT_EQ(ReadAll(file), before);
    }
}

// The same over settings made of the lines that make reading back uncertain:
// a group given again under another spelling, in a path, after blanks the
// reader skips, an entry marked immutable or given twice, a carriage return.
// After the list changes, a save either takes (the text it made reads as
// exactly the list saved) or fails, naming a value. In memory: no file.
TEST_F(SettingsFile, ASaveTakesOrFailsOverGroupsGivenAgain)
{
    const char* const lines[] = {
        "[Watchdogs]", "[watchdogs]", "[Watchdog0]", "[WATCHDOG0]", "[watchdog1]", "[Watchdog1] ; here", "[Other]",
        "[Watchdog0/.]", "[Other/../Watchdog0]", "[Watchdog\\0]", "[]", "[Watchdog0", " [Watchdog1]",
        "\t[watchdog0]x", "\v[Watchdog0]", "\f[WatchDog0]", "\xc2\xa0[Watchdog0]", "\xe3\x80\x80[Watchdog0]",
        "Count=2", "!Count=2",
        "count=1", "Name=A", "NAME=B", "!Name=C", "Address=10.0.0.1", "Port=80", "!Port=81", "port=82",
        " Port = 83", "Port", "; a comment", "", "Name=D\rPort=84",
    };
    const wxLogNull quiet;  // the reader's complaints about these lines
    auto list = [] {
        std::vector<std::string> entries;
        for (uint32_t i = 0; i < Watchdogs->GetCount(); ++i)
            entries.push_back(std::string(Watchdogs->GetName(i)) + "|" + Watchdogs->GetAddress(i) + "|" +
                              std::to_string(Watchdogs->GetPort(i)));
        return entries;
    };
    auto load = [](const std::string& text) {
        delete Watchdogs;
        Watchdogs = new TWatchdog;
        wxMemoryInputStream in(text.data(), text.size());
        return std::make_unique<TConfig>(in);
    };
    std::mt19937 random(7);
    std::uniform_int_distribution<size_t> pick(0, std::size(lines) - 1), length(2, 14);
    int saved = 0;
    for (int round = 0; round < 1000; ++round) {
        std::string text = "[Watchdogs]\nCount=2\n[Watchdog0]\nName=First\nPort=1\n[Watchdog1]\nName=Second\n";
        for (size_t n = length(random); n > 0; --n)
            text += std::string(lines[pick(random)]) + "\n";
        SCOPED_TRACE(text);
        std::unique_ptr<TConfig> cfg = load(text);
        if (Watchdogs->GetCount() > 0)
            Watchdogs->SetPort(0, 9000);
        Watchdogs->SetAddress(static_cast<uint32_t>(Watchdogs->Add("Added")), "10.9.9.9");
        const std::vector<std::string> expected = list();
        if (!cfg->Save(dtWatchdogs)) {
            EXPECT_NE(cfg->LastError.find("could not be stored"), std::string::npos) << cfg->LastError;
            continue;
        }
        ++saved;
        wxStringOutputStream out;
        ASSERT_TRUE(cfg->pConfig->Save(out, wxConvUTF8));
        const wxScopedCharBuffer written = out.GetString().utf8_str();
        cfg = load(std::string(written.data(), written.length()));
        EXPECT_EQ(list(), expected);
    }
    // Most of these files take a save: the check refuses only what it must.
    EXPECT_GT(saved, 500);
}

// A line longer than the limit is refused, named by its number, before the
// parser holds it: the file loads as empty (its defaults), and no save
// writes over it unseen. Line ends of every kind count; the limit itself is
// a line that is read.
TEST_F(SettingsFile, ALineBeyondTheLimitIsRefusedByNumber)
{
    const std::string atLimit = "Name=" + std::string(SETTINGS_LINE_MAX - 5, 'n');
    const std::string beyond = atLimit + "n";
    const struct {
        const char* name;
        std::string text;
        size_t line;  // 0: read
    } cases[] = {
        {"at the limit", "[Watchdogs]\nCount=1\n[Watchdog0]\n" + atLimit + "\n", 0},
        {"beyond it", "[Watchdogs]\nCount=1\n[Watchdog0]\n" + beyond + "\n", 4},
        {"beyond it, CRLF lines", "[Watchdogs]\r\nCount=1\r\n[Watchdog0]\r\n" + beyond + "\r\n", 4},
        {"beyond it, CR lines", "[Watchdogs]\rCount=1\r" + beyond + "\r", 3},
        {"beyond it, no line end", beyond, 1},
        {"eight megabytes", "[Options]\nConnectDelay=7\n; " + std::string(8u << 20, 'x') + "\n", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(file, c.text);
        TLineScan scan;
        // In parts of every size, as a file is read.
        for (size_t at = 0; at < c.text.size(); at += 4093)
            if (!scan.Take(c.text.data() + at, std::min<size_t>(4093, c.text.size() - at)))
                break;
        EXPECT_EQ(scan.TooLongLine(), c.line);

        delete Watchdogs;
        Watchdogs = new TWatchdog;
        std::unique_ptr<TConfig> cfg(Open());
        TWdListFile list;
        std::string error;
        if (c.line == 0) {
            EXPECT_TRUE(cfg->Readable()) << cfg->LastError;
            EXPECT_EQ(Watchdogs->GetCount(), 1u);
            EXPECT_TRUE(ReadWatchdogList(file, list, error)) << error;
            continue;
        }
        const std::string text = file + ": line " + std::to_string(c.line) +
                                 " is longer than the 65536 bytes a settings line may have";
        EXPECT_FALSE(cfg->Readable());
        EXPECT_EQ(cfg->LastError, text);
        EXPECT_EQ(cfg->ConnectDelay, 100u);  // the default, not the file's
        EXPECT_EQ(Watchdogs->GetCount(), 0u);
        EXPECT_EQ(cfg->SaveChecked(dtOptions, true), TSaveResult::Failed);  // not even when told to
        EXPECT_EQ(cfg->LastError, text);
        EXPECT_EQ(ReadAll(file), c.text);
        EXPECT_FALSE(ReadWatchdogList(file, list, error));
        EXPECT_EQ(error, text);
    }
}

// The window's Save writes the entries of its list that changed and leaves
// the lines of the others byte for byte: an IPv6 address in its long form
// and a host name are neither cut nor respelt.
TEST_F(SettingsFile, TheWindowsSaveWritesOnlyTheEntriesThatChanged)
{
    const std::string v6 = "0000:0000:0000:0000:0000:0000:0000:0001";
    const std::string before = "[Watchdogs]\nCount=2\n[Watchdog0]\nName=Rack v6\nAddress = " + v6 +
                               "\nPort=+4000\n[Watchdog1]\nName=Named\nAddress=wd-rack12.dc1.example.net\n"
                               "Port=4001\n";
    WriteAll(file, before);
    std::unique_ptr<TConfig> cfg(Open());
    ASSERT_EQ(Watchdogs->GetCount(), 2u);
    EXPECT_STREQ(Watchdogs->GetAddress(0), v6.c_str());
    EXPECT_STREQ(Watchdogs->GetAddress(1), "wd-rack12.dc1.example.net");
    ASSERT_TRUE(cfg->Save(dtWatchdogs)) << cfg->LastError;  // nothing changed
    EXPECT_EQ(ReadAll(file), before);

    const int third = Watchdogs->Add("Third");
    ASSERT_EQ(third, 2);
    Watchdogs->SetAddress(2, "::1");
    Watchdogs->SetPort(2, 4002);
    ASSERT_TRUE(cfg->Save(dtWatchdogs)) << cfg->LastError;
    std::string expected = before;
    expected.replace(expected.find("Count=2"), 7, "Count=3");
    expected += "[Watchdog2]\nName=Third\nAddress=::1\nPort=4002\n";
    EXPECT_EQ(ReadAll(file), expected);

    Watchdogs->SetName(1, "Renamed");
    ASSERT_TRUE(cfg->Save(dtWatchdogs)) << cfg->LastError;
    expected.replace(expected.find("Name=Named"), 10, "Name=Renamed");
    EXPECT_EQ(ReadAll(file), expected);
    Reload(cfg);
    ASSERT_EQ(Watchdogs->GetCount(), 3u);
    EXPECT_STREQ(Watchdogs->GetAddress(0), v6.c_str());
    EXPECT_EQ(Watchdogs->GetPort(0), 4000u);
}
