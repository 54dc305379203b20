// One watchdog's status record and its fetched reset-log entries.
#include "GlobalData.h"

#include <cstring>

#include <wx/listimpl.cpp>

#include "Clock.h"

// Generates the list's method bodies, so listimpl.cpp and the list's declaration must come first.
// The list holds pointers and does not delete what they point to; the methods below free each
// entry themselves.
WX_DEFINE_LIST(TWDGLog);

TWDGLogItemA::TWDGLogItemA(unsigned long index) : index(static_cast<uint32_t>(index))
{
    std::memset(&body, 0, sizeof body);
}

TWDGData::TWDGData()
    : runTime(0),
      resetsCount(0),
      triggersCount(0),
      triggerTime(0),
      lastTriggerTime(0),
      resetTime(0),
      beeping(0),
      stopResets(0),
      logEntries(0),
      log(new TWDGLog)
{
    std::memset(commPort, 0, sizeof commPort);
}

TWDGData::~TWDGData()
{
    // The entries go first: deleting the list alone would free its nodes and leak the entries.
    ClearLog();
    delete log;
    log = nullptr;
}

// One integer carries every kind of value: the number itself or, for dvCommPort, the address of
// the text. That address must have all 20 bytes readable, even if the text is shorter, because the
// copy does not stop at a NUL.
void TWDGData::SetValue(TDataValue slot, uintptr_t value)
{
    switch (slot) {
    case dvCommPort:
        // Exactly 20 bytes, whatever they hold; the 21st stays the terminator.
        if (value == 0)
            return;
        std::memset(commPort, 0, sizeof commPort);
        std::memcpy(commPort, reinterpret_cast<const void*>(value), sizeof commPort - 1);
        break;
    case dvRunTime:
        runTime = static_cast<uint32_t>(value);
        break;
    case dvResetsCount:
        resetsCount = static_cast<uint32_t>(value);
        break;
    case dvTriggersCount:
        triggersCount = static_cast<uint32_t>(value);
        break;
    case dvTriggerTime:
        triggerTime = static_cast<uint32_t>(value);
        break;
    case dvLastTriggerTime:
        lastTriggerTime = static_cast<uint32_t>(value);
        break;
    case dvResetTime:
        resetTime = static_cast<uint32_t>(value);
        break;
    case dvBeeping:
        // Only the low byte is kept: 0x101 is stored as 1.
        beeping = static_cast<uint8_t>(value & 0xFF);
        break;
    case dvStopResets:
        stopResets = static_cast<uint8_t>(value & 0xFF);
        break;
    case dvLogEntries:
        logEntries = static_cast<uint32_t>(value);
        break;
    default:
        break;
    }
}

// For dvCommPort the result is the address of this object's own buffer, good only while the object
// lives and showing new text after the next store. An unknown slot gives 0, which cannot be told
// from a stored zero.
uintptr_t TWDGData::GetValue(TDataValue slot) const
{
    switch (slot) {
    case dvCommPort:
        return reinterpret_cast<uintptr_t>(commPort);
    case dvRunTime:
        return runTime;
    case dvResetsCount:
        return resetsCount;
    case dvTriggersCount:
        return triggersCount;
    case dvTriggerTime:
        return triggerTime;
    case dvLastTriggerTime:
        return lastTriggerTime;
    case dvResetTime:
        return resetTime;
    case dvBeeping:
        return beeping;
    case dvStopResets:
        return stopResets;
    case dvLogEntries:
        return logEntries;
    default:
        return 0;
    }
}

void TWDGData::StoreStatus(const TWDGStatus& status)
{
    SetValue(dvCommPort, reinterpret_cast<uintptr_t>(status.commPort));
    SetValue(dvRunTime, status.runTime);
    SetValue(dvResetsCount, status.resetsCount);
    SetValue(dvTriggersCount, status.triggersCount);
    SetValue(dvTriggerTime, status.triggerTime);
    SetValue(dvLastTriggerTime, status.lastTriggerTime);
    SetValue(dvResetTime, status.resetTime);
    SetValue(dvBeeping, status.beeping);
    SetValue(dvStopResets, status.stopResets);
    SetValue(dvLogEntries, status.logEntries);
    // The count and the time mark a whole status reply; setting single values through SetValue
    // leaves both alone.
    ++statusReplies;
    lastStatusMs = SteadyMs();
}

TWDGStatus TWDGData::Status() const
{
    TWDGStatus s;
    std::memcpy(s.commPort, commPort, sizeof s.commPort);
    s.runTime = runTime;
    s.resetsCount = resetsCount;
    s.triggersCount = triggersCount;
    s.triggerTime = triggerTime;
    s.lastTriggerTime = lastTriggerTime;
    s.resetTime = resetTime;
    s.beeping = beeping;
    s.stopResets = stopResets;
    s.logEntries = logEntries;
    return s;
}

const char* TWDGData::CommPort() const
{
    // Both writers clear the buffer and leave its last byte zero, so the text is terminated.
    return commPort;
}

void TWDGData::CommPort(const unsigned char* text)
{
    if (text == nullptr)
        return;
    std::memset(commPort, 0, sizeof commPort);
    // Stops at the first NUL, so unlike the dvCommPort slot it takes a short terminated text;
    // longer text is cut at 20 bytes.
    for (size_t i = 0; i < sizeof commPort - 1 && text[i] != 0; ++i)
        commPort[i] = static_cast<char>(text[i]);
}

int TWDGData::AddLogItem(const TWDLogItemClient* item)
{
    if (item == nullptr || log == nullptr)
        return -1;
    // The count before appending becomes the index, so the first entry gets 0, and that index is
    // returned. The body is copied, so the caller keeps its item.
    TWDGLogItemA* entry = new TWDGLogItemA(log->GetCount());
    std::memcpy(&entry->body, item, sizeof entry->body);
    log->Append(entry);
    ++logChanges;
    return static_cast<int>(entry->index);
}

TWDLogItemClient* TWDGData::GetLogItem(unsigned long n) const
{
    if (log == nullptr || n >= log->GetCount())
        return nullptr;
    // Points into the list's own entry: DeleteLogItem on it or ClearLog ends it. Reaching item n
    // walks the list from the start, so CopyLog is the cheaper way to read them all.
    return &log->Item(n)->GetData()->body;
}

unsigned long TWDGData::GetLogItemsCount() const
{
    return log ? log->GetCount() : 0;
}

void TWDGData::DeleteLogItem(unsigned long n)
{
    if (log == nullptr)
        return;
    unsigned long pos = 0;
    // Counts positions and does not look at the stored index; the entries behind keep theirs. A
    // position past the end removes nothing and leaves `logChanges` as it was.
    for (TWDGLog::compatibility_iterator node = log->GetFirst(); node; ++pos) {
        TWDGLog::compatibility_iterator next = node->GetNext();
        if (pos == n) {
            delete node->GetData();
            log->DeleteNode(node);
            ++logChanges;
            return;
        }
        node = next;
    }
}

void TWDGData::ClearLog()
{
    if (log == nullptr)
        return;
    // The next node is taken before the current one goes, so no removed node
    // is touched again.
    TWDGLog::compatibility_iterator node = log->GetFirst();
    // Clearing counts as one change however many entries go, and an empty log counts none.
    if (node)
        ++logChanges;
    while (node) {
        TWDGLog::compatibility_iterator next = node->GetNext();
        delete node->GetData();
        log->DeleteNode(node);
        node = next;
    }
}

void TWDGData::CopyLog(std::vector<TWDLogItemClient>& out) const
{
    if (log == nullptr)
        return;
    // The entries are added behind what `out` already holds, so the room asked for covers both.
    out.reserve(out.size() + log->GetCount());
    for (TWDGLog::compatibility_iterator node = log->GetFirst(); node; node = node->GetNext())
        out.push_back(node->GetData()->body);
}
