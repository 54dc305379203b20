// The status record, its reset log, what its switch bytes mean to every
// program, and the run-time split.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "DateTime.h"
#include "GlobalData.h"
#include "Sentrova.h"
#include "StatusFormat.h"
#include "WatchState.h"

namespace {

TWDLogItemClient Entry(uint32_t number)
{
    TWDLogItemClient e;
    std::memset(&e, 0, sizeof e);
    e.entryNumber = number;
    e.counter = number * 10;
    e.year = static_cast<uint8_t>(number);
    return e;
}

// Reads the stored index field of the n-th item straight from the list.
uint32_t StoredIndex(const TWDGData& d, unsigned long n)
{
    return d.log->Item(n)->GetData()->index;
}

}  // namespace

TEST(Record, NewRecordIsEmpty)
{
    TWDGData d;
    for (int slot = dvRunTime; slot <= dvLogEntries; ++slot)
        EXPECT_EQ(d.GetValue(static_cast<TDataValue>(slot)), 0u) << "slot " << slot;
    EXPECT_STREQ(d.CommPort(), "");
    EXPECT_EQ(d.GetLogItemsCount(), 0u);
    EXPECT_EQ(d.GetLogItem(0), nullptr);
    EXPECT_EQ(d.GetValue(dvCommPort), reinterpret_cast<uintptr_t>(d.CommPort()));
}

TEST(Record, CommPortTakesExactlyTwentyBytes)
{
    TWDGData d;
    char field[20] = {'C', 'O', 'M', '1'};
    d.SetValue(dvCommPort, reinterpret_cast<uintptr_t>(field));
    EXPECT_STREQ(d.CommPort(), "COM1");

    // Bytes after a NUL are copied too (and stay hidden behind it).
    char withTail[20] = {'A', 0, 'Z', 'Z'};
    d.SetValue(dvCommPort, reinterpret_cast<uintptr_t>(withTail));
    EXPECT_STREQ(d.CommPort(), "A");
    EXPECT_EQ(d.commPort[2], 'Z');

    const char twenty[21] = "abcdefghijklmnopqrst";
    d.SetValue(dvCommPort, reinterpret_cast<uintptr_t>(twenty));
    EXPECT_STREQ(d.CommPort(), twenty);
    EXPECT_EQ(d.commPort[20], '\0');

    // The text form stops at the first NUL and at 20 characters.
    d.CommPort(reinterpret_cast<const unsigned char*>("COM7"));
    EXPECT_STREQ(d.CommPort(), "COM7");
    EXPECT_EQ(d.commPort[5], '\0');  // the old tail was cleared
    d.CommPort(reinterpret_cast<const unsigned char*>("0123456789012345678901234"));
    EXPECT_STREQ(d.CommPort(), "01234567890123456789");
}

TEST(Record, ValuesAreStoredPerSlot)
{
    TWDGData d;
    for (int slot = dvRunTime; slot <= dvLogEntries; ++slot)
        d.SetValue(static_cast<TDataValue>(slot), 0x100u + static_cast<unsigned>(slot));
    for (int slot = dvRunTime; slot <= dvLogEntries; ++slot) {
        const bool eightBit = slot == dvBeeping || slot == dvStopResets;
        const uintptr_t expected = eightBit ? static_cast<uintptr_t>(slot) : 0x100u + static_cast<unsigned>(slot);
        EXPECT_EQ(d.GetValue(static_cast<TDataValue>(slot)), expected) << "slot " << slot;
    }
    d.SetValue(dvBeeping, 0x101);
    EXPECT_EQ(d.GetValue(dvBeeping), 1u);
    d.SetValue(dvRunTime, 0xFFFFFFFFu);
    EXPECT_EQ(d.GetValue(dvRunTime), 0xFFFFFFFFu);
}

TEST(Record, UnknownSlotChangesNothing)
{
    TWDGData d;
    for (int slot = dvRunTime; slot <= dvLogEntries; ++slot)
        d.SetValue(static_cast<TDataValue>(slot), 5);
    d.SetValue(static_cast<TDataValue>(10), 99);
    for (int slot = dvRunTime; slot <= dvLogEntries; ++slot)
        EXPECT_EQ(d.GetValue(static_cast<TDataValue>(slot)), 5u) << "slot " << slot;
    EXPECT_EQ(d.GetValue(static_cast<TDataValue>(10)), 0u);
}

TEST(Record, AddLogItemCopiesAndNumbers)
{
    TWDGData d;
    EXPECT_EQ(d.AddLogItem(nullptr), -1);
    EXPECT_EQ(d.GetLogItemsCount(), 0u);

    TWDLogItemClient e = Entry(7);
    EXPECT_EQ(d.AddLogItem(&e), 0);
    e.entryNumber = 99;  // the caller's copy is not the stored one
    TWDLogItemClient e2 = Entry(8);
    EXPECT_EQ(d.AddLogItem(&e2), 1);
    ASSERT_EQ(d.GetLogItemsCount(), 2u);
    EXPECT_EQ(d.GetLogItem(0)->entryNumber, 7u);
    EXPECT_EQ(d.GetLogItem(1)->entryNumber, 8u);
    EXPECT_EQ(d.GetLogItem(2), nullptr);
}

TEST(Record, DeleteLogItemKeepsLaterIndexes)
{
    TWDGData d;
    for (uint32_t i = 0; i < 3; ++i) {
        const TWDLogItemClient e = Entry(i + 100);
        ASSERT_EQ(d.AddLogItem(&e), static_cast<int>(i));
    }
    d.DeleteLogItem(1);
    ASSERT_EQ(d.GetLogItemsCount(), 2u);
    EXPECT_EQ(StoredIndex(d, 0), 0u);
    EXPECT_EQ(StoredIndex(d, 1), 2u);
    EXPECT_EQ(d.GetLogItem(1)->entryNumber, 102u);

    d.DeleteLogItem(2);  // not below the count
    EXPECT_EQ(d.GetLogItemsCount(), 2u);

    // The next index is the count, so it can repeat a kept one.
    const TWDLogItemClient e = Entry(200);
    EXPECT_EQ(d.AddLogItem(&e), 2);

    d.DeleteLogItem(0);
    ASSERT_EQ(d.GetLogItemsCount(), 2u);
    EXPECT_EQ(d.GetLogItem(0)->entryNumber, 102u);
    EXPECT_EQ(d.GetLogItem(1)->entryNumber, 200u);
    d.DeleteLogItem(1);
    ASSERT_EQ(d.GetLogItemsCount(), 1u);
    EXPECT_EQ(d.GetLogItem(0)->entryNumber, 102u);
}

TEST(Record, ClearLogEmptiesAndRestartsNumbering)
{
    TWDGData d;
    for (uint32_t i = 0; i < 3; ++i) {
        const TWDLogItemClient e = Entry(i);
        d.AddLogItem(&e);
    }
    d.ClearLog();
    EXPECT_EQ(d.GetLogItemsCount(), 0u);
    EXPECT_EQ(d.GetLogItem(0), nullptr);
    const TWDLogItemClient e = Entry(9);
    EXPECT_EQ(d.AddLogItem(&e), 0);
    d.ClearLog();
    d.ClearLog();  // on an empty log
    EXPECT_EQ(d.GetLogItemsCount(), 0u);
}

// A switch byte is on when it is 1 and off otherwise, for the record, the
// shell formats, the Overview's judgement and events, and the read-back of
// settings alike: a device reporting 2 or 255 has its resets running.
TEST(Record, SwitchBytesAreOnOnlyAsOne)
{
    const struct {
        uint8_t byte;
        bool on;
    } cases[] = {{0, false}, {1, true}, {2, false}, {255, false}};
    auto reply = [](int64_t atMs, uint8_t stopResets) {
        TWdOutcome o;
        o.connected = true;
        o.atMs = atMs;
        o.status.stopResets = stopResets;
        return o;
    };
    auto keys = [](const std::vector<TWatchEvent>& events) {
        std::string out;
        for (const TWatchEvent& e : events)
            out += std::string(out.empty() ? "" : " ") + WatchEventKey(e.kind);
        return out;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.byte));
        TWDGProtocol frame(cmdGetInfo);
        frame.bytes[WDGOfs::InfoBeeping] = c.byte;
        frame.bytes[WDGOfs::InfoStopResets] = c.byte;
        const TWDGStatus s = frame.InfoStatus();
        EXPECT_EQ(s.stopResets, c.byte);  // the byte itself is kept as sent
        EXPECT_EQ(s.StopResetsOn(), c.on);
        EXPECT_EQ(s.BeepingOn(), c.on);
        TWDGData d;
        d.StoreStatus(s);
        EXPECT_EQ(d.StopResetsOn(), c.on);
        EXPECT_EQ(d.BeepingOn(), c.on);

        const TWdTarget target{"Lab", "10.0.0.7", 4000, true, ""};
        const nlohmann::ordered_json json = StatusToJson(target, s);
        EXPECT_EQ(json["stop_resets"], c.on);
        EXPECT_EQ(json["beeping"], c.on);
        const std::string text = StatusText(target, s);
        EXPECT_NE(text.find(std::string("Stop Resets:       ") + (c.on ? "on" : "off") + "\n"), std::string::npos)
            << text;
        EXPECT_NE(text.find(std::string("Beeping:           ") + (c.on ? "on" : "off") + "\n"), std::string::npos);

        // The Overview: judged "Resets off" only when on; an event only when
        // the meaning changes (0 to the byte, then the byte to 1).
        TWatchState state(0);
        state.Feed(reply(1000, 0));
        EXPECT_EQ(keys(state.Feed(reply(2000, c.byte))), c.on ? "stop_resets_on" : "");
        EXPECT_STREQ(WatchHealthText(state.Judge(2000, 10000)), c.on ? "Resets off" : "OK");
        EXPECT_EQ(keys(state.Feed(reply(3000, 1))), c.on ? "" : "stop_resets_on");
        EXPECT_EQ(keys(state.Feed(reply(4000, c.byte))), c.on ? "" : "stop_resets_off");

        // A read-back holding the byte has taken "on" only when the byte is 1.
        TWDGStatus values;
        for (const bool sendOn : {false, true}) {
            values.beeping = values.stopResets = sendOn ? 1 : 0;
            const TWDGProtocol request = TWDGProtocol::SettingsRequest(sfBeeping | sfStopResets, values, false, false);
            const auto differing = SettingsNotTaken(request, s);
            if (sendOn == c.on) {
                EXPECT_TRUE(differing.empty()) << "sent " << sendOn;
                EXPECT_EQ(SettingsNotApplied(request, s), "");
                continue;
            }
            ASSERT_EQ(differing.size(), 2u) << "sent " << sendOn;
            EXPECT_STREQ(differing[0].key, "beeping");
            EXPECT_STREQ(differing[1].key, "stop_resets");
            EXPECT_EQ(differing[1].sent, sendOn ? 1u : 0u);
            EXPECT_EQ(differing[1].held, c.on ? 1u : 0u);
        }
    }
}

TEST(DateTimeSplit, DurationsSplitIntoSixBytes)
{
    struct Case {
        uint32_t seconds;
        std::array<uint8_t, 6> expected;  // s, min, h, days, months, years
    } cases[] = {
        {0, {0, 0, 0, 0, 0, 0}},
        {59, {59, 0, 0, 0, 0, 0}},
        {86400 - 1, {59, 59, 23, 0, 0, 0}},
        {86400, {0, 0, 0, 1, 0, 0}},
        {2592000, {0, 0, 0, 0, 1, 0}},
        {2592000 - 1, {59, 59, 23, 29, 0, 0}},
        {31536000 - 1, {59, 59, 23, 4, 12, 0}},
        {31536000, {0, 0, 0, 0, 0, 1}},
        {4294967295u, {15, 28, 6, 10, 2, 136}},
    };
    for (const auto& c : cases) {
        std::array<uint8_t, 6> out;
        out.fill(0xCC);
        SecondsToDateTime(out.data(), c.seconds);
        EXPECT_EQ(out, c.expected) << c.seconds << " s";
    }
    SecondsToDateTime(nullptr, 12345);  // must simply return
}
