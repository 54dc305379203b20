// The watchdog list: indexes, names, addresses, ports, status records, flags
// and the lock that keeps entries alive under a link thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <iterator>
#include <thread>
#include <vector>

#include "WatchdogClass.h"

namespace {

// Checks TWatchdog through its index-based calls, including what happens when an index or a
// pointer is no good. SetUp makes a new list and TearDown deletes it, and both require the global
// pWDList to be null outside a test, so entries do not leak from one test into the next.
// ListChanged is the shared signal: a change that takes effect raises it, a refused call leaves it
// alone, and the tests clear it by hand before they look. The last test adds a second thread and
// holds DataLock to keep an entry alive.
class WatchdogList : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A list left over from an earlier test ends SetUp here; gtest then skips the test body
        // but still runs TearDown, where deleting the null wd does nothing.
        ASSERT_EQ(pWDList, nullptr);
        wd = new TWatchdog;
    }
    void TearDown() override
    {
        delete wd;
        EXPECT_EQ(pWDList, nullptr);
    }
    void AddThree()
    {
        ASSERT_EQ(wd->Add("zero"), 0);
        ASSERT_EQ(wd->Add("one"), 1);
        ASSERT_EQ(wd->Add("two"), 2);
        wd->ListChanged = false;
    }
    uint32_t IdAt(uint32_t index) { return pWDList->Item(index)->GetData()->ID; }

    TWatchdog* wd = nullptr;
};

}  // namespace

TEST_F(WatchdogList, EmptyListLookupsFail)
{
    EXPECT_FALSE(wd->ListChanged);
    EXPECT_FALSE(wd->DataUpdated);
    EXPECT_FALSE(wd->GettingLog);
    EXPECT_EQ(wd->GetCount(), 0u);
    EXPECT_EQ(wd->GetName(0), nullptr);
    EXPECT_EQ(wd->GetAddress(0), nullptr);
    EXPECT_EQ(wd->GetWDGData(0), nullptr);
    // A missing entry reads as 4294967295, the same value as a new entry without a port, so
    // GetPort alone cannot tell the two apart.
    EXPECT_EQ(wd->GetPort(0), 4294967295u);
    wd->Delete(0);
    wd->SetName(0, "x");
    wd->SetAddress(0, "1.2.3.4");
    wd->SetPort(0, 80);
    EXPECT_FALSE(wd->ListChanged);
    EXPECT_EQ(wd->GetCount(), 0u);
}

TEST_F(WatchdogList, AddAppendsFreshEntries)
{
    EXPECT_EQ(wd->Add(nullptr), -1);
    EXPECT_FALSE(wd->ListChanged);
    EXPECT_EQ(wd->GetCount(), 0u);

    AddThree();
    EXPECT_EQ(wd->Add("three"), 3);
    EXPECT_TRUE(wd->ListChanged);
    EXPECT_EQ(wd->GetCount(), 4u);
    EXPECT_STREQ(wd->GetName(3), "three");
    EXPECT_STREQ(wd->GetAddress(3), "");
    EXPECT_EQ(wd->GetPort(3), 4294967295u);
    EXPECT_EQ(IdAt(3), 3u);
    TWDGData* data = wd->GetWDGData(3);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->GetLogItemsCount(), 0u);
    EXPECT_EQ(data->GetValue(dvRunTime), 0u);
    EXPECT_STREQ(data->CommPort(), "");
    // Each entry has its own record.
    EXPECT_NE(wd->GetWDGData(2), data);
}

TEST_F(WatchdogList, DeleteClosesTheGapAndKeepsIds)
{
    AddThree();
    wd->Delete(1);
    EXPECT_TRUE(wd->ListChanged);
    ASSERT_EQ(wd->GetCount(), 2u);
    EXPECT_STREQ(wd->GetName(0), "zero");
    EXPECT_STREQ(wd->GetName(1), "two");
    // The entry moved from index 2 to index 1 but kept ID 2, so an ID must not be used as an
    // index. The next Add takes its ID from its own index, 2, and so repeats it.
    EXPECT_EQ(IdAt(1), 2u);
    EXPECT_EQ(wd->Add("new"), 2);
    EXPECT_EQ(IdAt(2), 2u);  // two entries now carry ID 2

    wd->ListChanged = false;
    // Index 3 is one past the last entry, and 4294967295 is what -1 becomes as uint32_t; neither
    // may touch the list.
    wd->Delete(3);
    wd->Delete(4294967295u);
    EXPECT_FALSE(wd->ListChanged);
    EXPECT_EQ(wd->GetCount(), 3u);
}

TEST_F(WatchdogList, EntriesAreCopiedInListOrderWithTheirSerials)
{
    EXPECT_TRUE(wd->Entries().empty());
    AddThree();
    wd->SetAddress(0, "192.168.10.250");
    wd->SetPort(0, 47053);
    wd->SetAddress(2, "a-name-longer-than-nineteen-bytes");
    wd->Delete(1);
    const std::vector<TWatchdogEntry> entries = wd->Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "zero");
    EXPECT_EQ(entries[0].address, "192.168.10.250");
    EXPECT_EQ(entries[0].port, 47053u);
    EXPECT_EQ(entries[0].serial, wd->GetSerial(0));
    EXPECT_EQ(entries[1].name, "two");
    EXPECT_EQ(entries[1].address, "a-name-longer-than-nineteen-bytes");  // whole
    EXPECT_EQ(entries[1].port, WD_PORT_UNSET);
    EXPECT_EQ(entries[1].serial, wd->GetSerial(1));
    EXPECT_NE(entries[0].serial, entries[1].serial);

    // A record's status comes back as one value.
    // comm port, run time, resets, triggers, trigger time, last trigger, reset time, beeping, stop resets, log
    const TWDGStatus s{"COM3", 7, 1, 2, 3, 4, 5, 1, 1, 6};
    // The seven counts and times hold the different values 1 to 7, so two fields mixed up on the
    // way in or out would show.
    wd->GetWDGData(0)->StoreStatus(s);
    const TWDGStatus back = wd->GetWDGData(0)->Status();
    EXPECT_STREQ(back.commPort, "COM3");
    const uint32_t numbers[] = {back.runTime,         back.resetsCount, back.triggersCount,
                                back.triggerTime,     back.lastTriggerTime, back.resetTime,
                                back.logEntries};
    EXPECT_EQ(std::vector<uint32_t>(std::begin(numbers), std::end(numbers)),
              (std::vector<uint32_t>{7, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(back.beeping, 1);
    EXPECT_EQ(back.stopResets, 1);
}

TEST_F(WatchdogList, RecordOfEntryZeroStaysTheSameObject)
{
    ASSERT_EQ(wd->Add("first"), 0);
    TWDGData* data = wd->GetWDGData(0);
    ASSERT_NE(data, nullptr);
    // 77 marks the record, so the last check also catches an object that was reset in place while
    // its address stayed the same.
    data->SetValue(dvResetsCount, 77);
    wd->Add("second");
    wd->Add("third");
    EXPECT_EQ(wd->GetWDGData(0), data);
    wd->Delete(2);
    wd->Delete(1);
    EXPECT_EQ(wd->GetWDGData(0), data);
    EXPECT_EQ(data->GetValue(dvResetsCount), 77u);
}

// An address is held whole: a host name or an IPv6 address cut short names
// another server, or none.
TEST_F(WatchdogList, AddressIsHeldWhole)
{
    const std::string v6 = "0000:0000:0000:0000:0000:0000:0000:0001";
    const std::string longName = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') +
                                 "." + std::string(61, 'd');
    ASSERT_EQ(longName.size(), 253u);
    // The fifth case puts the two bytes of one UTF-8 character at positions 19 and 20, so a cut
    // after 19 bytes would split it.
    const std::string cases[] = {"10.0.0.1", v6, "wd-rack12.dc1.example.net", longName,
                                 std::string(18, 'x') + "\xC3\xBC" "z", ""};
    ASSERT_EQ(wd->Add("wd"), 0);
    for (const std::string& given : cases) {
        // Sets a different text first, so that the flag and the comparison prove a real change
        // even for the empty address, which a new entry has already.
        wd->SetAddress(0, "placeholder");
        wd->ListChanged = false;
        wd->SetAddress(0, given.c_str());
        EXPECT_EQ(std::string(wd->GetAddress(0)), given);
        EXPECT_TRUE(wd->ListChanged) << given;
    }
    wd->SetAddress(0, v6.c_str());
    wd->ListChanged = false;
    wd->SetAddress(0, nullptr);
    wd->SetAddress(4294967295u, "1.1.1.1");
    EXPECT_FALSE(wd->ListChanged);
    EXPECT_EQ(std::string(wd->GetAddress(0)), v6);
}

TEST_F(WatchdogList, NamesAreExactCopiesOfAnyLength)
{
    ASSERT_EQ(wd->Add("short"), 0);
    const std::string longName(1000, 'n');
    wd->ListChanged = false;
    wd->SetName(0, longName.c_str());
    EXPECT_TRUE(wd->ListChanged);
    EXPECT_EQ(std::string(wd->GetName(0)), longName);
    // Different pointers show that the list keeps its own copy, so the caller's string may go
    // away.
    EXPECT_NE(static_cast<const void*>(wd->GetName(0)), static_cast<const void*>(longName.c_str()));

    const char utf8[] = "Serverraum S\xC3\xBC" "d";
    wd->SetName(0, utf8);
    EXPECT_STREQ(wd->GetName(0), utf8);
    wd->SetName(0, "");
    EXPECT_STREQ(wd->GetName(0), "");

    wd->ListChanged = false;
    wd->SetName(0, nullptr);
    wd->SetName(1, "nobody");
    EXPECT_FALSE(wd->ListChanged);
    EXPECT_STREQ(wd->GetName(0), "");
}

TEST_F(WatchdogList, PortsAreStoredUnchecked)
{
    ASSERT_EQ(wd->Add("wd"), 0);
    // 70000 does not fit in 16 bits; cut down to them it would read back as 4464. A caller that
    // needs 1 to 65535 has to check for itself.
    wd->SetPort(0, 70000);
    EXPECT_TRUE(wd->ListChanged);
    EXPECT_EQ(wd->GetPort(0), 70000u);
    wd->SetPort(0, 0);
    EXPECT_EQ(wd->GetPort(0), 0u);
    wd->ListChanged = false;
    wd->SetPort(4294967295u, 80);
    EXPECT_FALSE(wd->ListChanged);
    EXPECT_EQ(wd->GetPort(0), 0u);
}

TEST_F(WatchdogList, ChangesWaitWhileTheDataLockIsHeld)
{
    AddThree();
    std::atomic<bool> deleted{false};
    std::thread other;
    {
        std::lock_guard<std::recursive_mutex> hold(wd->DataLock());
        TWDGData* data = wd->GetWDGData(1);  // the lock is recursive
        ASSERT_NE(data, nullptr);
        // Started after the ASSERT, which returns from the test on failure: destroying a
        // std::thread that is still joinable ends the program.
        other = std::thread([&] {
            wd->Delete(1);
            deleted = true;
        });
        // Whatever the other thread got to, the entry must still be there.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Delete(1) has to wait for the lock, so the record behind data stays valid up to the end
        // of this block.
        EXPECT_FALSE(deleted);
        EXPECT_EQ(wd->GetWDGData(1), data);
        data->SetValue(dvRunTime, 5);
    }
    // Joined after the lock is released; inside the block this thread would wait for Delete while
    // Delete waits for the lock.
    other.join();
    EXPECT_TRUE(deleted);
    EXPECT_EQ(wd->GetCount(), 2u);
    EXPECT_STREQ(wd->GetName(1), "two");
}
