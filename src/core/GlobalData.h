// One watchdog's last known status (the values of its last status reply) and
// the reset-log entries fetched so far. A passive store: it validates nothing.
#ifndef SENTROVA_GLOBALDATA_H
#define SENTROVA_GLOBALDATA_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include <wx/list.h>

// One reset-log entry exactly as the device sends it (18 bytes, no padding).
#pragma pack(push, 1)
struct TWDLogItemClient {
    uint32_t entryNumber;
    uint32_t counter;
    uint32_t runTime;
    uint8_t second;
    uint8_t minute;
    uint8_t hour;
    uint8_t day;
    uint8_t month;
    uint8_t year;
};
#pragma pack(pop)
static_assert(sizeof(TWDLogItemClient) == 18, "TWDLogItemClient must be exactly 18 bytes");

enum TDataValue {
    dvCommPort = 0,
    dvRunTime = 1,
    dvResetsCount = 2,
    dvTriggersCount = 3,
    dvTriggerTime = 4,
    dvLastTriggerTime = 5,
    dvResetTime = 6,
    dvBeeping = 7,
    dvStopResets = 8,
    dvLogEntries = 9
};

// What a switch byte of the device (beeping, stop resets) means: 1 is on and
// any other value off. Every program asks this, through StopResetsOn() and
// BeepingOn(), so that a device reporting 2 gets one answer everywhere.
constexpr bool SwitchOn(uint8_t byte)
{
    return byte == 1;
}

// The values of one status (cmdGetInfo) reply, decoded once for every reader:
// the link thread, the session (TWdSession) and the programs built on it.
struct TWDGStatus {
    char commPort[21] = {};  // raw device bytes, NUL-terminated
    uint32_t runTime = 0;    // seconds
    uint32_t resetsCount = 0;
    uint32_t triggersCount = 0;
    uint32_t triggerTime = 0;      // ms
    uint32_t lastTriggerTime = 0;  // ms since the last trigger
    uint32_t resetTime = 0;        // ms
    uint8_t beeping = 0;     // the device's byte: ask BeepingOn()
    uint8_t stopResets = 0;  // the device's byte: ask StopResetsOn()
    uint32_t logEntries = 0;

    bool StopResetsOn() const { return SwitchOn(stopResets); }
    bool BeepingOn() const { return SwitchOn(beeping); }
};

// Most reset-log entries kept for one watchdog: a server that keeps sending
// log entries must not make the client grow without bound.
constexpr unsigned long WDG_LOG_ITEMS_MAX = 10000;

class TWDGLogItemA {
public:
    explicit TWDGLogItemA(unsigned long index);

    uint32_t index;         // position in the log when it was added
    TWDLogItemClient body;  // the entry as received
};

WX_DECLARE_LIST(TWDGLogItemA, TWDGLog);

class TWDGData {
public:
    TWDGData();
    ~TWDGData();
    TWDGData(const TWDGData&) = delete;
    TWDGData& operator=(const TWDGData&) = delete;

    // For dvCommPort the value is the address of 20 bytes of text, hence an
    // integer wide enough for a pointer.
    void SetValue(TDataValue slot, uintptr_t value);
    uintptr_t GetValue(TDataValue slot) const;

    // Files a whole status reply, slot by slot in slot order.
    void StoreStatus(const TWDGStatus& status);
    // The last status filed, as one value.
    TWDGStatus Status() const;

    const char* CommPort() const;
    void CommPort(const unsigned char* text);

    // The device's switches by the one rule (SwitchOn).
    bool StopResetsOn() const { return SwitchOn(stopResets); }
    bool BeepingOn() const { return SwitchOn(beeping); }

    int AddLogItem(const TWDLogItemClient* item);
    TWDLogItemClient* GetLogItem(unsigned long n) const;
    unsigned long GetLogItemsCount() const;
    void DeleteLogItem(unsigned long n);
    void ClearLog();
    // Appends every held entry to `out` in stored order, in one walk of the
    // list (GetLogItem walks from the head each time).
    void CopyLog(std::vector<TWDLogItemClient>& out) const;

    char commPort[21];
    uint32_t runTime;
    uint32_t resetsCount;
    uint32_t triggersCount;
    uint32_t triggerTime;
    uint32_t lastTriggerTime;
    uint32_t resetTime;
    uint8_t beeping;     // the device's byte: ask BeepingOn()
    uint8_t stopResets;  // the device's byte: ask StopResetsOn()
    uint32_t logEntries;
    TWDGLog* log;
    // Status replies filed by StoreStatus so far: a reader that remembers the
    // count sees whether a new reply came, and when (monotonic clock).
    uint64_t statusReplies = 0;
    int64_t lastStatusMs = 0;  // steady-clock milliseconds of the last one
    // Counts every change of the held log (add, delete, clear): a reader that
    // remembers it knows whether its copy of the log is still current.
    uint64_t logChanges = 0;
};

#endif
