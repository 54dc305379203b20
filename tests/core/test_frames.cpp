// Frames and checksum: request frames compared whole against frames built byte
// by byte from the published layout, replies built by hand and taken apart.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "GlobalData.h"
#include "Sentrova.h"
#include "fcs.h"

namespace {

using Bytes = std::array<uint8_t, WDG_FRAME_SIZE>;

// Copying into a std::array lets EXPECT_EQ compare two frames whole with a single call. The array
// starts uninitialised, and the copy then fills it to the last byte.
Bytes ToBytes(const TWDGProtocol& f)
{
    Bytes b;
    std::memcpy(b.data(), f.bytes, b.size());
    return b;
}

TWDGProtocol FromBytes(const Bytes& b)
{
    TWDGProtocol f;
    std::memcpy(f.bytes, b.data(), b.size());
    return f;
}

// Writes the low byte first, so 600000 (0x000927C0) becomes C0 27 09 00. The offset is not
// checked: at + 3 must stay inside the frame. The highest offset used here, 47, ends at byte 50,
// just before the CRC.
void PutLE32(Bytes& b, size_t at, uint32_t v)
{
    b[at] = static_cast<uint8_t>(v & 0xFF);
    b[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
    b[at + 2] = static_cast<uint8_t>((v >> 16) & 0xFF);
    b[at + 3] = static_cast<uint8_t>((v >> 24) & 0xFF);
}

}  // namespace

TEST(Crc, CheckValueAndEmptyInput)
{
    const char digits[] = "123456789";
    // The length 9 leaves out the literal's closing NUL. 0x906E is the well-known check value of
    // CRC-16/X-25, which starts from 0xFFFF and inverts at the end, so no input at all gives 0.
    EXPECT_EQ(CalculateCRC(digits, 9), 0x906E);
    EXPECT_EQ(CalculateCRC(digits, 0), 0x0000);
}

TEST(Crc, TableEntriesOfTheReflectedPolynomial)
{
    EXPECT_EQ(CrcLookupTableIndex(0x00), 0x0000);
    EXPECT_EQ(CrcLookupTableIndex(0x01), 0x1189);
    // The single set bit of 0x80 reaches the low end on the last of eight right shifts, so this
    // entry is the reflected polynomial itself.
    EXPECT_EQ(CrcLookupTableIndex(0x80), 0x8408);
    EXPECT_EQ(CrcLookupTableIndex(0xFF), 0x0F78);
}

namespace {

struct RequestCase {
    const char* name;
    TWDGProtocol (*build)();
    Bytes expected;  // bytes 0-50 from the layout; 51-52 the known CRC
};

// Payload pairs are (offset, value), and bytes not listed stay zero. The CRC goes in last, low
// byte first: 0xB71B puts 1B at 51 and B7 at 52.
Bytes Layout(uint8_t command, std::initializer_list<std::pair<size_t, uint8_t>> payload, uint16_t crc)
{
    Bytes b{};
    b[0] = command;
    for (const auto& p : payload)
        b[p.first] = p.second;
    b[51] = static_cast<uint8_t>(crc & 0xFF);
    b[52] = static_cast<uint8_t>(crc >> 8);
    return b;
}

}  // namespace

TEST(Frames, RequestsMatchPublishedBytesAndCrc)
{
    // The CRCs are literals, not results of the code under test, so a wrong StoreCrc cannot
    // confirm itself. In the settings frame 900000 is 0x000DBBA0, hence A0 BB 0D from byte 6, and
    // 600000 is C0 27 09 from byte 14; their zero top bytes are not listed.
    const RequestCase cases[] = {
        {"GetInfo", [] { return TWDGProtocol::GetInfoRequest(); }, Layout(0, {}, 0xB71B)},
        {"GetLogEntry 0", [] { return TWDGProtocol::GetLogEntryRequest(0); }, Layout(2, {}, 0xBC63)},
        {"GetLogEntry 5", [] { return TWDGProtocol::GetLogEntryRequest(5); }, Layout(2, {{1, 0x05}}, 0x6940)},
        {"ClearLog", [] { return TWDGProtocol::ClearLogRequest(); }, Layout(3, {}, 0xB9DF)},
        {"SetSettings 0x27",
         [] { return TWDGProtocol::SetSettingsRequest(900000, false, 600000, false, false, false); },
         Layout(1,
                {{1, 0x01}, {2, 0x27}, {6, 0xA0}, {7, 0xBB}, {8, 0x0D}, {14, 0xC0}, {15, 0x27}, {16, 0x09}},
                0x9184)},
    };
    for (const auto& c : cases) {
        TWDGProtocol f = c.build();
        // What a caller leaves in the CRC bytes is overwritten.
        f.bytes[51] = 0xAA;
        f.bytes[52] = 0x55;
        f.StoreCrc();
        EXPECT_EQ(ToBytes(f), c.expected) << c.name;
        EXPECT_TRUE(f.CrcValid()) << c.name;
        // Checks the expected row itself over bytes 0 to 50. If this fails, the literal or
        // CalculateCRC is wrong, not the request builder.
        EXPECT_EQ(CalculateCRC(c.expected.data(), 51), c.expected[51] | (c.expected[52] << 8)) << c.name;
    }
}

TEST(Frames, SettingsMaskFollowsTheRequestedActions)
{
    // The mask starts at 0x27. A reset now adds 0x08 and clearing the counters adds 0x10, so both
    // give 0x3F. Beeping and stopResets leave it alone: the first row sets both and still expects
    // 0x27.
    struct Case {
        bool beeping, resetNow, stopResets, clearCounters;
        uint8_t mask;
    } cases[] = {
        {true, false, true, false, 0x27},
        {false, true, false, false, 0x2F},
        {false, false, false, true, 0x37},
        {true, true, true, true, 0x3F},
    };
    for (const auto& c : cases) {
        // Four different bytes in each time value expose a swapped order or swapped arguments:
        // bytes 6 to 9 must read 04 03 02 01 and bytes 14 to 17 D0 C0 B0 A0.
        TWDGProtocol f =
            TWDGProtocol::SetSettingsRequest(0x01020304, c.beeping, 0xA0B0C0D0, c.resetNow, c.stopResets, c.clearCounters);
        f.StoreCrc();
        Bytes expected{};
        expected[0] = 1;
        expected[1] = 1;
        expected[2] = c.mask;
        PutLE32(expected, 6, 0x01020304);
        expected[10] = c.beeping ? 1 : 0;
        expected[11] = c.stopResets ? 1 : 0;
        expected[12] = c.resetNow ? 1 : 0;
        expected[13] = c.clearCounters ? 1 : 0;
        PutLE32(expected, 14, 0xA0B0C0D0);
        const uint16_t crc = CalculateCRC(expected.data(), 51);
        expected[51] = static_cast<uint8_t>(crc & 0xFF);
        expected[52] = static_cast<uint8_t>(crc >> 8);
        EXPECT_EQ(ToBytes(f), expected) << "mask " << int(c.mask);
    }
}

TEST(Frames, SwappedOrDamagedCrcFailsTheCheck)
{
    TWDGProtocol f = TWDGProtocol::GetInfoRequest();
    f.StoreCrc();
    ASSERT_TRUE(f.CrcValid());
    // With two equal CRC bytes the swap below would change nothing and the frame would still pass,
    // so the test first makes sure they differ.
    ASSERT_NE(f.bytes[51], f.bytes[52]);
    std::swap(f.bytes[51], f.bytes[52]);
    EXPECT_FALSE(f.CrcValid());
    // Swapping back restores the valid CRC, so the next failure comes from the flipped bit in byte
    // 30 alone. That byte carries no data in this request, yet the CRC covers it.
    std::swap(f.bytes[51], f.bytes[52]);
    f.bytes[30] ^= 0x01;
    EXPECT_FALSE(f.CrcValid());
}

TEST(Frames, InfoReplyBuiltByHandFilesIntoTheRecord)
{
    Bytes b{};
    b[0] = cmdGetInfo;
    const char port[] = "ABCDEFGHIJKLMNOPQRST";  // 20 characters, no NUL in the field
    // The name fills bytes 1 to 20 and the next field starts at 21 with 0x15, the low byte of
    // 123456789. A reader that looks for a NUL would run on into that number.
    std::memcpy(&b[1], port, 20);
    PutLE32(b, 21, 123456789u);
    PutLE32(b, 25, 7u);
    PutLE32(b, 29, 0xFFFFFFFFu);
    PutLE32(b, 33, 600000u);
    PutLE32(b, 37, 1500u);
    PutLE32(b, 41, 900000u);
    b[45] = 2;
    b[46] = 1;
    PutLE32(b, 47, 42u);
    const uint16_t crc = CalculateCRC(b.data(), 51);
    b[51] = static_cast<uint8_t>(crc & 0xFF);
    b[52] = static_cast<uint8_t>(crc >> 8);

    const TWDGProtocol f = FromBytes(b);
    ASSERT_TRUE(f.CrcValid());
    EXPECT_EQ(f.Command(), cmdGetInfo);

    // Filed the way the link thread does it: slots 0 to 9 in order.
    TWDGData d;
    // For this slot the value is the address of the text, passed as an integer; the other slots
    // get the number itself.
    d.SetValue(dvCommPort, reinterpret_cast<uintptr_t>(f.bytes + WDGOfs::InfoCommPort));
    d.SetValue(dvRunTime, f.GetU32(WDGOfs::InfoRunTime));
    d.SetValue(dvResetsCount, f.GetU32(WDGOfs::InfoResetsCount));
    d.SetValue(dvTriggersCount, f.GetU32(WDGOfs::InfoTriggersCount));
    d.SetValue(dvTriggerTime, f.GetU32(WDGOfs::InfoTriggerTime));
    d.SetValue(dvLastTriggerTime, f.GetU32(WDGOfs::InfoLastTriggerTime));
    d.SetValue(dvResetTime, f.GetU32(WDGOfs::InfoResetTime));
    d.SetValue(dvBeeping, f.bytes[WDGOfs::InfoBeeping]);
    d.SetValue(dvStopResets, f.bytes[WDGOfs::InfoStopResets]);
    d.SetValue(dvLogEntries, f.GetU32(WDGOfs::InfoLogEntries));

    // EXPECT_STREQ reads up to a NUL, so the record has to end the 20 characters itself.
    EXPECT_STREQ(d.CommPort(), port);
    EXPECT_EQ(d.GetValue(dvRunTime), 123456789u);
    EXPECT_EQ(d.GetValue(dvResetsCount), 7u);
    EXPECT_EQ(d.GetValue(dvTriggersCount), 0xFFFFFFFFu);
    EXPECT_EQ(d.GetValue(dvTriggerTime), 600000u);
    EXPECT_EQ(d.GetValue(dvLastTriggerTime), 1500u);
    EXPECT_EQ(d.GetValue(dvResetTime), 900000u);
    EXPECT_EQ(d.GetValue(dvBeeping), 2u);  // stored as sent; only 1 means on
    EXPECT_EQ(d.GetValue(dvStopResets), 1u);
    EXPECT_EQ(d.GetValue(dvLogEntries), 42u);
}

TEST(Frames, LogEntryReplyBuiltByHandReadsBack)
{
    Bytes b{};
    b[0] = cmdGetLogEntry;
    PutLE32(b, 1, 3u);
    PutLE32(b, 5, 0x11223344u);
    PutLE32(b, 9, 17u);
    PutLE32(b, 13, 86399u);
    b[17] = 59;
    b[18] = 58;
    b[19] = 23;
    b[20] = 30;
    b[21] = 11;
    b[22] = 24;
    b[23] = 0xEE;  // beyond the entry: must not leak into it
    const uint16_t crc = CalculateCRC(b.data(), 51);
    b[51] = static_cast<uint8_t>(crc & 0xFF);
    b[52] = static_cast<uint8_t>(crc >> 8);

    const TWDGProtocol f = FromBytes(b);
    ASSERT_TRUE(f.CrcValid());
    EXPECT_EQ(f.GetU32(WDGOfs::LogIndex), 3u);
    const TWDLogItemClient item = f.LogItem();
    EXPECT_EQ(item.entryNumber, 0x11223344u);
    EXPECT_EQ(item.counter, 17u);
    EXPECT_EQ(item.runTime, 86399u);
    EXPECT_EQ(item.second, 59);
    EXPECT_EQ(item.minute, 58);
    EXPECT_EQ(item.hour, 23);
    EXPECT_EQ(item.day, 30);
    EXPECT_EQ(item.month, 11);
    EXPECT_EQ(item.year, 24);

    // The record stores the 18 bytes exactly.
    TWDGData d;
    ASSERT_EQ(d.AddLogItem(&item), 0);
    ASSERT_NE(d.GetLogItem(0), nullptr);
    // The entry sits in bytes 5 to 22. The comparison takes the structure's size, so padding in it
    // would pull the 0xEE of byte 23 into the comparison.
    EXPECT_EQ(std::memcmp(d.GetLogItem(0), &b[5], sizeof(TWDLogItemClient)), 0);
}
