// The watchdog list read from a settings file by programs without a window:
// the window's loader rules, and the file left exactly as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "SettingsText.h"
#include "TempFiles.h"
#include "WatchdogClass.h"
#include "WdTarget.h"

namespace {

// Reads the list and checks that the outcome is the expected one. The check is not fatal, so the
// entries are returned even after a mismatch.
std::vector<TWdEntry> Entries(const std::string& path, bool expectOk = true)
{
    TWdListFile list;
    std::string error;
    EXPECT_EQ(ReadWatchdogList(path, list, error), expectOk) << error;
    return list.entries;
}

class WatchdogListFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(scratch.Path().empty());
        dir = scratch.Path();
        path = dir + "/sentrovaSettings.ini";
    }
    TempDir scratch;
    std::string dir;
    std::string path;
};

TEST_F(WatchdogListFile, EntriesByTheWindowsRulesAndTheFileUntouched)
{
    // Count above the groups present, an unparsable port, a long address, a
    // UTF-8 name, and lines the loader does not know.
    const std::string text =
        "# kept\n[Watchdogs]\nCount=3\n[Watchdog0]\nName=R\xC3\xA4" "ck 1\nAddress=10.0.0.1\nPort=4000\n"
        "[Watchdog1]\nName=two\nAddress=123456789012345678901234\nPort=80a\n[Other]\nx = 1 \n";
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // stat records its state.
    std::ofstream(path, std::ios::binary) << text;
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);

    const auto entries = Entries(path);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "R\xC3\xA4" "ck 1");
    EXPECT_EQ(entries[0].address, "10.0.0.1");
    EXPECT_EQ(entries[0].port, 4000u);
    // The 24 digits given are cut to the 19 bytes an address can hold.
    EXPECT_EQ(entries[1].address, "1234567890123456789");
    // "80a" is rejected as a whole, not read as 80.
    EXPECT_EQ(entries[1].port, WD_PORT_UNSET);
    // Count says 3 but there is no [Watchdog2], so the entry consists of defaults. Its port is 0,
    // unlike the WD_PORT_UNSET of a malformed one.
    EXPECT_EQ(entries[2].name, "New WD");
    EXPECT_EQ(entries[2].address, "0.0.0.0");
    EXPECT_EQ(entries[2].port, 0u);
    EXPECT_EQ(Watchdogs, nullptr);
    EXPECT_EQ(pWDList, nullptr);

    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(ReadAll(path), text);
    // An unchanged inode rules out a file replaced by an identical copy; the times below rule out
    // a rewrite in place.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_F(WatchdogListFile, MissingFileIsAnEmptyListAndStaysMissing)
{
    EXPECT_TRUE(Entries(path).empty());
    struct stat st {};
    EXPECT_NE(stat(path.c_str(), &st), 0);
}

TEST_F(WatchdogListFile, RefusedWhileAWindowListExists)
{
    // The file holds a valid entry, so an empty result can only come from the refusal.
    WriteAll(path, SettingsText{{"a", "1.2.3.4", 1}}.Text());
    Watchdogs = new TWatchdog();
    Watchdogs->Add("mine");
    EXPECT_TRUE(Entries(path, false).empty());
    // The refused read must leave the window's own list as it was.
    EXPECT_EQ(Watchdogs->GetCount(), 1u);
    delete Watchdogs;
    Watchdogs = nullptr;
}

}  // namespace
