// Frame helpers and the link thread.
#include "Sentrova.h"

#include <cstring>

#include "fcs.h"

// ---- TWDGProtocol -------------------------------------------------------

TWDGProtocol::TWDGProtocol()
{
    std::memset(bytes, 0, sizeof bytes);
}

TWDGProtocol::TWDGProtocol(uint8_t command) : TWDGProtocol()
{
    bytes[0] = command;
}

uint32_t TWDGProtocol::GetU32(size_t offset) const
{
    if (offset + 4 > WDG_FRAME_SIZE)
        return 0;
    return static_cast<uint32_t>(bytes[offset]) | (static_cast<uint32_t>(bytes[offset + 1]) << 8) |
           (static_cast<uint32_t>(bytes[offset + 2]) << 16) | (static_cast<uint32_t>(bytes[offset + 3]) << 24);
}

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
    f.SetU32(WDGOfs::SetMask, mask);
    return f;
}

TWDLogItemClient TWDGProtocol::LogItem() const
{
    TWDLogItemClient item;
    std::memcpy(&item, bytes + WDGOfs::LogItem, sizeof item);
    return item;
}
