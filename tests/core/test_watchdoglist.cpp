// The watchdog list read from a settings file by programs without a window:
// the window's loader rules, and the file left exactly as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>
#include <fstream>
#include <sstream>
#include <string>

#include "SettingsText.h"
#include "TempFiles.h"
#include "WatchdogClass.h"
#include "WdTarget.h"
#include "platform/Net.h"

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
    std::ofstream(path, std::ios::binary) << text;
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);

    const auto entries = Entries(path);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "R\xC3\xA4" "ck 1");
    EXPECT_EQ(entries[0].address, "10.0.0.1");
    EXPECT_EQ(entries[0].port, 4000u);
    EXPECT_EQ(entries[1].address, "123456789012345678901234");  // whole
    EXPECT_EQ(entries[1].port, WD_PORT_UNSET);
    EXPECT_EQ(entries[2].name, "New WD");
    EXPECT_EQ(entries[2].address, "0.0.0.0");
    EXPECT_EQ(entries[2].port, 0u);
    EXPECT_EQ(Watchdogs, nullptr);
    EXPECT_EQ(pWDList, nullptr);

    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(ReadAll(path), text);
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

// The reader works on entries alone: a window's list in the same process is
// neither used nor changed.
TEST_F(WatchdogListFile, AWindowListOfTheProcessIsLeftAlone)
{
    WriteAll(path, SettingsText{{"a", "1.2.3.4", 1}}.Text());
    Watchdogs = new TWatchdog();
    Watchdogs->Add("mine");
    const auto entries = Entries(path);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "a");
    ASSERT_EQ(Watchdogs->GetCount(), 1u);
    EXPECT_STREQ(Watchdogs->GetName(0), "mine");
    delete Watchdogs;
    Watchdogs = nullptr;
}

// Addresses are read whole, and the one rule says which cannot be used.
TEST_F(WatchdogListFile, AddressesAreReadWhole)
{
    const std::string v6 = "0000:0000:0000:0000:0000:0000:0000:0001";
    const std::string dns = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                            std::string(61, 'd');
    ASSERT_EQ(v6.size(), 39u);
    ASSERT_EQ(dns.size(), 253u);
    const std::string tooLong = dns + "e";
    WriteAll(path, SettingsText{{"Rack v6", v6, 4000}, {"Named", dns, 4001}, {"Too long", tooLong, 4002}}.Text());
    TWdListFile list;
    std::string error;
    ASSERT_TRUE(ReadWatchdogList(path, list, error)) << error;
    ASSERT_EQ(list.entries.size(), 3u);
    EXPECT_EQ(list.entries[0].address, v6);
    EXPECT_EQ(list.entries[1].address, dns);
    EXPECT_EQ(list.entries[2].address, tooLong);

    TWdTarget target;
    ASSERT_EQ(ResolveTarget("Rack v6", list, target, error), TTargetError::None) << error;
    EXPECT_EQ(target.host, v6);
    EXPECT_EQ(HostPortText(target.host, target.port), "[" + v6 + "]:4000");
    ASSERT_EQ(ResolveTarget("Named", list, target, error), TTargetError::None) << error;
    EXPECT_EQ(target.host, dns);
    EXPECT_EQ(ResolveTarget("Too long", list, target, error), TTargetError::BadEntry);
    EXPECT_NE(error.find("address of 254 characters is longer than the 253 a host name can have"), std::string::npos)
        << error;
}

// A writer changes the entries it was asked to change and nothing else: the
// lines of the others stay byte for byte, however the file spells them.
TEST_F(WatchdogListFile, AWriterLeavesTheUntouchedEntriesByteForByte)
{
    const std::string v6 = "0000:0000:0000:0000:0000:0000:0000:0001";
    const std::string dns = "wd-rack12.dc1.example.net";
    const std::string before = "; by hand\n[Watchdogs]\nCount=2\n"
                               "[Watchdog0]\nName = Rack v6\nAddress=" + v6 + "\nPort=04000\n"
                               "[Watchdog1]\nName=Named\nAddress = " + dns + "\nPort=80x\n";
    WriteAll(path, before);
    std::string error;
    const TEditResult result = EditWatchdogList(
        path,
        [](std::vector<TWdEntry>& entries, std::string&) {
            entries.push_back(TWdEntry{"Third", "::1", 4002});
            return true;
        },
        error);
    ASSERT_EQ(result, TEditResult::Written) << error;
    std::string expected = before;
    expected.replace(expected.find("Count=2"), 7, "Count=3");
    expected += "[Watchdog2]\nName=Third\nAddress=::1\nPort=4002\n";
    EXPECT_EQ(ReadAll(path), expected);
    EXPECT_EQ(ReadAll(path + ".bak"), before);

    const auto entries = Entries(path);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].address, v6);
    EXPECT_EQ(entries[0].port, 4000u);
    EXPECT_EQ(entries[1].address, dns);
    EXPECT_EQ(entries[1].port, WD_PORT_UNSET);

    // Changing one entry rewrites that entry's changed line only.
    ASSERT_EQ(EditWatchdogList(
                  path,
                  [](std::vector<TWdEntry>& list, std::string&) {
                      list[0].port = 4010;
                      return true;
                  },
                  error),
              TEditResult::Written)
        << error;
    std::string changed = expected;
    changed.replace(changed.find("Port=04000"), 10, "Port=4010");
    EXPECT_EQ(ReadAll(path), changed);
}

// Which addresses are the unspecified one, in every form the system's
// resolver reads as it: those reach this machine, not a watchdog server.
TEST(EndpointRule, UnspecifiedAddressesInEveryFormAreRefused)
{
    const char* const refused[] = {"0",          "0.0",           "0.0.0",       "0.0.0.0",  "00.0.0.0",
                                   "0x0",        "00",            "0.0x0.00.0",  "::",       "[::]",
                                   "0::0",       "0:0:0:0:0:0:0:0", "::ffff:0.0.0.0", "[::ffff:0.0.0.0]",
                                   "::ffff:0:0", "::0.0.0.0",     "::%lo",       "[::%eth0]"};
    for (const char* address : refused) {
        EXPECT_TRUE(IsUnspecifiedAddress(address)) << address;
        EXPECT_EQ(EndpointProblem(address, 4000),
                  std::string("address ") + address + " is this machine, not a watchdog server");
    }
    const char* const usable[] = {"127.0.0.1",     "127.1",          "10.0.0.1",   "0.0.0.1",
                                  "::1",           "[::1]",          "fd00::7",    "::ffff:10.0.0.1",
                                  "localhost",     "wd-rack12.dc1.example.net", "0.example.net", "0x",
                                  "0000:0000:0000:0000:0000:0000:0000:0001", "1.2.3.4.5", "00.0.0.0.0", "08"};
    for (const char* address : usable) {
        EXPECT_FALSE(IsUnspecifiedAddress(address)) << address;
        EXPECT_EQ(EndpointProblem(address, 4000), "") << address;
    }
    // The resolver's reading agrees with the rule's for what it reads as numeric.
    for (const char* address : {"0.0.0.0", "::", "::ffff:0.0.0.0", "0::0", "127.0.0.1", "::1", "0.0.0.1",
                                "::ffff:10.0.0.1", "::ffff:0:1"}) {
        std::vector<platform::TNetAddress> found;
        ASSERT_TRUE(platform::ResolveNumeric(address, 4000, found)) << address;
        for (const platform::TNetAddress& a : found)
            EXPECT_EQ(platform::IsUnspecified(a), IsUnspecifiedAddress(address)) << address;
    }
    TWdTarget target;
    std::string error;
    const TWdListFile none;
    for (const char* text : {"0:4000", "0.0:4000", "00.0.0.0:4000", "[::ffff:0.0.0.0]:4000", "[::]:4000",
                             "0.0.0.0:4000"}) {
        EXPECT_EQ(ResolveTarget(text, none, target, error), TTargetError::BadEntry) << text;
        EXPECT_NE(error.find("is this machine, not a watchdog server"), std::string::npos) << error;
    }
}

// With no list of the process borrowed, readers on several threads (the
// exporter's request handlers) read at once, each its whole list, and a
// hand-edited file's parser warnings stay within each parse.
TEST_F(WatchdogListFile, ReadersOnSeveralThreadsReadAtOnce)
{
    WriteAll(path, SettingsText{{"a", "10.0.0.1", 1}, {"b", "fd00::7", 2}, {"c", "wd.example.net", 3}}.Text() +
                       "[Watchdog1]\n=no key\n");
    std::vector<std::thread> readers;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                TWdListFile list;
                std::string error;
                if (!ReadWatchdogList(path, list, error) || list.entries.size() != 3 ||
                    list.entries[1].address != "fd00::7" || list.entries[2].address != "wd.example.net")
                    ++wrong;
            }
        });
    for (std::thread& r : readers)
        r.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
