// Frame layout, request building, reply decoding, and what a settings request
// carries.
#include "WdFrame.h"

#include <cstring>

#include "fcs.h"

// Zeroing the whole frame means a byte that no builder sets goes out as 0. The command constructor
// delegates here first, so its command byte is written after the clearing and survives it.
TWDGProtocol::TWDGProtocol()
{
    std::memset(bytes, 0, sizeof bytes);
}

TWDGProtocol::TWDGProtocol(uint8_t command) : TWDGProtocol()
{
    bytes[0] = command;
}

// Assembles the value by shifts, so neither the host's byte order nor alignment matters: bytes 2C
// 01 00 00 give 300. Offset 49 is the last one accepted (49 + 4 = 53); beyond it the result is 0,
// which a caller cannot tell from a stored zero.
uint32_t TWDGProtocol::GetU32(size_t offset) const
{
    if (offset + 4 > WDG_FRAME_SIZE)
        return 0;
    return static_cast<uint32_t>(bytes[offset]) | (static_cast<uint32_t>(bytes[offset + 1]) << 8) |
           (static_cast<uint32_t>(bytes[offset + 2]) << 16) | (static_cast<uint32_t>(bytes[offset + 3]) << 24);
}

// An offset past 49 writes nothing at all, not even the bytes that would still fit.
void TWDGProtocol::SetU32(size_t offset, uint32_t value)
{
    if (offset + 4 > WDG_FRAME_SIZE)
        return;
    bytes[offset] = static_cast<uint8_t>(value);
    bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
    bytes[offset + 2] = static_cast<uint8_t>(value >> 16);
    bytes[offset + 3] = static_cast<uint8_t>(value >> 24);
}

uint16_t TWDGProtocol::StoredCrc() const
{
    return static_cast<uint16_t>(bytes[WDG_CRC_OFFSET] | (bytes[WDG_CRC_OFFSET + 1] << 8));
}

uint16_t TWDGProtocol::ComputeCrc() const
{
    return CalculateCRC(bytes, static_cast<uint16_t>(WDG_CRC_OFFSET));
}

// Has to come after the last change to bytes 0-50, or CrcValid turns false. The request builders
// below leave the CRC bytes zero; TWdSession::Exchange calls this on its own copy just before
// sending.
void TWDGProtocol::StoreCrc()
{
    const uint16_t crc = ComputeCrc();
    bytes[WDG_CRC_OFFSET] = static_cast<uint8_t>(crc & 0xFF);
    bytes[WDG_CRC_OFFSET + 1] = static_cast<uint8_t>(crc >> 8);
}

bool TWDGProtocol::CrcValid() const
{
    return ComputeCrc() == StoredCrc();
}

TWDGProtocol TWDGProtocol::GetInfoRequest()
{
    return TWDGProtocol(cmdGetInfo);
}

TWDGProtocol TWDGProtocol::GetLogEntryRequest(uint32_t index)
{
    TWDGProtocol f(cmdGetLogEntry);
    // ReplyAnswers compares this index with the one in the reply, which is how a late answer for
    // another entry is told apart.
    f.SetU32(WDGOfs::LogIndex, index);
    return f;
}

TWDGProtocol TWDGProtocol::ClearLogRequest()
{
    return TWDGProtocol(cmdClearLog);
}

TWDGProtocol TWDGProtocol::SetSettingsRequest(uint32_t resetTime, bool beeping, uint32_t triggerTime,
                                              bool resetNow, bool stopResets, bool clearCounters)
{
    TWDGProtocol f(cmdSetSettings);
    f.bytes[WDGOfs::SetAlwaysOne] = 1;
    // The four settings add up to 0x01 | 0x02 | 0x20 | 0x04 = 0x27; with both actions requested
    // the mask ends as 0x3F.
    uint32_t mask = sfTriggerTime;
    f.SetU32(WDGOfs::SetResetTime, resetTime);
    mask |= sfResetTime;
    f.bytes[WDGOfs::SetBeeping] = beeping ? 1 : 0;
    mask |= sfBeeping;
    f.SetU32(WDGOfs::SetTriggerTime, triggerTime);
    if (resetNow) {
        mask |= sfResetNow;
        f.bytes[WDGOfs::SetResetNow] = 1;
    }
    mask |= sfStopResets;
    f.bytes[WDGOfs::SetStopResets] = stopResets ? 1 : 0;
    if (clearCounters) {
        mask |= sfClearCounters;
        f.bytes[WDGOfs::SetClearCounters] = 1;
    }
    // Written last because the action branches above may still add bits.
    f.SetU32(WDGOfs::SetMask, mask);
    return f;
}

TWDGProtocol TWDGProtocol::SettingsRequest(uint32_t mask, const TWDGStatus& values, bool resetNow,
                                           bool clearCounters)
{
    TWDGProtocol f(cmdSetSettings);
    f.bytes[WDGOfs::SetAlwaysOne] = 1;
    // The mask goes out exactly as given, while an action byte needs both its bit and its flag:
    // sfResetNow with resetNow false sends the bit with a 0 byte, and resetNow true without the
    // bit sends neither.
    f.SetU32(WDGOfs::SetMask, mask);
    if (mask & sfResetTime)
        f.SetU32(WDGOfs::SetResetTime, values.resetTime);
    if (mask & sfBeeping)
        f.bytes[WDGOfs::SetBeeping] = values.beeping ? 1 : 0;
    if (mask & sfStopResets)
        f.bytes[WDGOfs::SetStopResets] = values.stopResets ? 1 : 0;
    if ((mask & sfResetNow) && resetNow)
        f.bytes[WDGOfs::SetResetNow] = 1;
    if ((mask & sfClearCounters) && clearCounters)
        f.bytes[WDGOfs::SetClearCounters] = 1;
    if (mask & sfTriggerTime)
        f.SetU32(WDGOfs::SetTriggerTime, values.triggerTime);
    return f;
}

// Checks neither command nor CRC, so the frame must already be known as a cmdGetInfo reply;
// Exchange ensures that through ReplyAnswers.
TWDGStatus TWDGProtocol::InfoStatus() const
{
    TWDGStatus s;
    std::memcpy(s.commPort, bytes + WDGOfs::InfoCommPort, WDGOfs::InfoCommPortLen);
    // A port name may fill all 20 bytes and leave no NUL in the frame, so the terminator goes at
    // index 20, behind the copied bytes.
    s.commPort[WDGOfs::InfoCommPortLen] = '\0';
    s.runTime = GetU32(WDGOfs::InfoRunTime);
    s.resetsCount = GetU32(WDGOfs::InfoResetsCount);
    s.triggersCount = GetU32(WDGOfs::InfoTriggersCount);
    s.triggerTime = GetU32(WDGOfs::InfoTriggerTime);
    s.lastTriggerTime = GetU32(WDGOfs::InfoLastTriggerTime);
    s.resetTime = GetU32(WDGOfs::InfoResetTime);
    // The switch bytes are kept raw rather than reduced to 0 or 1; HeldValue interprets them
    // through BeepingOn and StopResetsOn.
    s.beeping = bytes[WDGOfs::InfoBeeping];
    s.stopResets = bytes[WDGOfs::InfoStopResets];
    s.logEntries = GetU32(WDGOfs::InfoLogEntries);
    return s;
}

TWDLogItemClient TWDGProtocol::LogItem() const
{
    TWDLogItemClient item;
    // Copied because the entry starts at the odd offset 5, where a pointer cast could be
    // misaligned. The bytes are taken as they lie, without the byte-order handling of GetU32.
    std::memcpy(&item, bytes + WDGOfs::LogItem, sizeof item);
    return item;
}

namespace {

// The settings of a cmdSetSettings request, in the order every output lists them.
struct TSettingKey {
    uint32_t field;
    const char* key;
};
// Both functions at the end walk this table, so its order is their output order. A new row also
// needs a case in SentValue and HeldValue, whose default would otherwise read stop resets for it.
constexpr TSettingKey kSettings[] = {{sfTriggerTime, "trigger_time"},
                                     {sfResetTime, "reset_time"},
                                     {sfBeeping, "beeping"},
                                     {sfStopResets, "stop_resets"}};

uint32_t SentValue(const TWDGProtocol& f, uint32_t field)
{
    switch (field) {
    case sfTriggerTime:
        return f.GetU32(WDGOfs::SetTriggerTime);
    case sfResetTime:
        return f.GetU32(WDGOfs::SetResetTime);
    case sfBeeping:
        return SwitchOn(f.bytes[WDGOfs::SetBeeping]) ? 1 : 0;
    default:
        return SwitchOn(f.bytes[WDGOfs::SetStopResets]) ? 1 : 0;
    }
}

// Gives switches as 1 or 0 just as SentValue does, so the two results can be compared directly.
uint32_t HeldValue(const TWDGStatus& s, uint32_t field)
{
    switch (field) {
    case sfTriggerTime:
        return s.triggerTime;
    case sfResetTime:
        return s.resetTime;
    case sfBeeping:
        return s.BeepingOn() ? 1 : 0;
    default:
        return s.StopResetsOn() ? 1 : 0;
    }
}

uint32_t SettingsMask(const TWDGProtocol& request)
{
    // For any other command these bytes mean something else, such as part of a log index; a mask
    // of 0 makes the callers list nothing.
    return request.Command() == cmdSetSettings ? request.GetU32(WDGOfs::SetMask) : 0;
}

}  // namespace

std::vector<TSettingDifference> SettingsNotTaken(const TWDGProtocol& sent, const TWDGStatus& held)
{
    std::vector<TSettingDifference> differing;
    const uint32_t mask = SettingsMask(sent);
    for (const TSettingKey& k : kSettings) {
        // A field outside the mask was never sent, so its zero bytes must not count as a
        // difference. With mask 0x03, trigger time 300 and reset time 10 sent, and 300 and 20
        // held, only reset_time is listed, as 10 against 20.
        if (!(mask & k.field))
            continue;
        const uint32_t sentValue = SentValue(sent, k.field);
        const uint32_t heldValue = HeldValue(held, k.field);
        if (sentValue != heldValue)
            differing.push_back({k.field, k.key, sentValue, heldValue});
    }
    return differing;
}

std::vector<std::pair<std::string, uint64_t>> SentSettings(const TWDGProtocol& request)
{
    std::vector<std::pair<std::string, uint64_t>> settings;
    const uint32_t mask = SettingsMask(request);
    for (const TSettingKey& k : kSettings)
        if (mask & k.field)
            settings.emplace_back(k.key, SentValue(request, k.field));
    return settings;
}
