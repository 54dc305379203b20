// The 53-byte frame exchanged with a watchdog server (TWDGProtocol): its
// layout, how requests are built and replies decoded, and what a settings
// request carries. Window-free: every program and the simulator build on it.
#ifndef SENTROVA_WDFRAME_H
#define SENTROVA_WDFRAME_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "GlobalData.h"

constexpr size_t WDG_FRAME_SIZE = 53;
constexpr size_t WDG_CRC_OFFSET = 51;  // CRC of bytes 0-50, low byte first

enum TWDGCommand : uint8_t {
    cmdGetInfo = 0,
    cmdSetSettings = 1,
    cmdGetLogEntry = 2,
    cmdClearLog = 3
};

// Field mask bits of a cmdSetSettings request.
enum TWDGSettingsField : uint32_t {
    sfTriggerTime = 0x01,
    sfResetTime = 0x02,
    sfStopResets = 0x04,
    sfResetNow = 0x08,
    sfClearCounters = 0x10,
    sfBeeping = 0x20
};

// Byte offsets inside a frame.
namespace WDGOfs {
// cmdSetSettings request
constexpr size_t SetAlwaysOne = 1;
constexpr size_t SetMask = 2;
constexpr size_t SetResetTime = 6;
constexpr size_t SetBeeping = 10;
constexpr size_t SetStopResets = 11;
constexpr size_t SetResetNow = 12;
constexpr size_t SetClearCounters = 13;
constexpr size_t SetTriggerTime = 14;
// cmdGetInfo reply
constexpr size_t InfoCommPort = 1;  // 20 chars, NUL-padded
constexpr size_t InfoCommPortLen = 20;
constexpr size_t InfoRunTime = 21;
constexpr size_t InfoResetsCount = 25;
constexpr size_t InfoTriggersCount = 29;
constexpr size_t InfoTriggerTime = 33;
constexpr size_t InfoLastTriggerTime = 37;
constexpr size_t InfoResetTime = 41;
constexpr size_t InfoBeeping = 45;
constexpr size_t InfoStopResets = 46;
constexpr size_t InfoLogEntries = 47;
// cmdGetLogEntry request and reply
constexpr size_t LogIndex = 1;
constexpr size_t LogItem = 5;  // TWDLogItemClient, 18 bytes
}  // namespace WDGOfs

struct TWDGProtocol {
    uint8_t bytes[WDG_FRAME_SIZE];

    TWDGProtocol();
    explicit TWDGProtocol(uint8_t command);

    uint8_t Command() const { return bytes[0]; }
    uint32_t GetU32(size_t offset) const;  // little-endian, unaligned
    void SetU32(size_t offset, uint32_t value);

    uint16_t StoredCrc() const;   // bytes 51-52
    uint16_t ComputeCrc() const;  // over bytes 0-50
    void StoreCrc();
    bool CrcValid() const;

    static TWDGProtocol GetInfoRequest();
    static TWDGProtocol GetLogEntryRequest(uint32_t index);
    static TWDGProtocol ClearLogRequest();
    // Builds a settings request the way the window does: mask 0x27 always,
    // plus sfResetNow / sfClearCounters with their bytes when requested.
    static TWDGProtocol SetSettingsRequest(uint32_t resetTime, bool beeping, uint32_t triggerTime,
                                           bool resetNow, bool stopResets, bool clearCounters);

    // A settings request carrying only the fields in `mask` (TWDGSettingsField
    // bits); the bytes of fields outside the mask stay zero.
    static TWDGProtocol SettingsRequest(uint32_t mask, const TWDGStatus& values, bool resetNow,
                                        bool clearCounters);

    // The status carried by a cmdGetInfo reply.
    TWDGStatus InfoStatus() const;
    // The log entry carried by a cmdGetLogEntry reply.
    TWDLogItemClient LogItem() const;
};
static_assert(sizeof(TWDGProtocol) == WDG_FRAME_SIZE, "a frame is 53 bytes");

// A setting a device holds other than a settings request sent it.
struct TSettingDifference {
    uint32_t field;   // its TWDGSettingsField bit
    const char* key;  // "trigger_time", "reset_time", "beeping", "stop_resets"
    uint32_t sent;    // a switch as 1 (on) or 0 (off)
    uint32_t held;    // a switch by SwitchOn: 1 or 0
};
// The settings of `sent` (a cmdSetSettings request, by its mask) that `held`, a
// status read back afterwards, does not hold, in the order trigger time, reset
// time, beeping, stop resets. Switches are compared by their meaning, so a
// device holding 2 has taken "off". The two actions (reset now, clear
// counters) leave no setting to compare and are never listed. Every front end
// (the window, the command line, the audit trail) judges a read-back by this.
std::vector<TSettingDifference> SettingsNotTaken(const TWDGProtocol& sent, const TWDGStatus& held);
// The settings a request carries, by key and in the same order, each with its
// value as sent (a switch as 1 or 0).
std::vector<std::pair<std::string, uint64_t>> SentSettings(const TWDGProtocol& request);

#endif
