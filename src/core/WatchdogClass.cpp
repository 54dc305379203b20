// The configured watchdogs and their status records.
#include "WatchdogClass.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <wx/listimpl.cpp>

// Keeps the watchdog entries in two containers that hold the same pointers in the same order: the
// global list, and a vector for direct lookup by position. A TWatchdog creates the list and frees
// it with its entries, so the object must exist before anything is added. Edits take the recursive
// lock, change both containers, then set ListChanged and raise the change count. Positions shift
// when an entry goes, while serials stay, so code that holds on to an entry across edits finds it
// again by serial.
WX_DEFINE_LIST(TWDList);

TWDList* pWDList = nullptr;
TWatchdog* Watchdogs = nullptr;

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// Returns null when memory runs out instead of throwing, so callers can keep their old state. The
// caller owns the copy and frees it with delete[].
char* CopyText(const char* text)
{
    const size_t len = std::strlen(text);
    char* copy = new (std::nothrow) char[len + 1];
    if (copy != nullptr)
        std::memcpy(copy, text, len + 1);
    return copy;
}

}  // namespace

WDListItemA::WDListItemA(unsigned long id) : ID(static_cast<uint32_t>(id)), Name(nullptr), Port(WD_PORT_UNSET) {}

WDListItemA::~WDListItemA()
{
    delete[] Name;
    Name = nullptr;
}

TWatchdog::TWatchdog() : ListChanged(false), DataUpdated(false), GettingLog(false)
{
    Guard lock(dataLock);
    pWDList = new TWDList;
}

TWatchdog::~TWatchdog()
{
    Guard lock(dataLock);
    if (pWDList == nullptr)
        return;
    TWDList::compatibility_iterator node = pWDList->GetFirst();
    while (node) {
        // The successor is read first, because DeleteNode frees the node it would be read from.
        TWDList::compatibility_iterator next = node->GetNext();
        delete node->GetData();
        pWDList->DeleteNode(node);
        node = next;
    }
    delete pWDList;
    pWDList = nullptr;
    items.clear();
}

// Takes no lock itself: callers hold dataLock, and the pointer is good only until the entry is
// deleted.
WDListItemA* TWatchdog::Find(uint32_t index) const
{
    if (pWDList == nullptr || index >= items.size())
        return nullptr;
    return items[index];
}

int TWatchdog::Add(const char* name)
{
    Guard lock(dataLock);
    if (pWDList == nullptr || name == nullptr)
        return -1;
    const uint32_t index = static_cast<uint32_t>(pWDList->GetCount());
    WDListItemA* item = new WDListItemA(index);
    item->Name = CopyText(name);
    if (item->Name == nullptr) {
        delete item;
        return -1;
    }
    // The vector grows before the list does, so a failed push_back leaves both without the new
    // entry.
    try {
        items.push_back(item);
    } catch (const std::bad_alloc&) {
        delete item;
        return -1;
    }
    // Serials start at 1, which leaves 0 free to mean "no entry". Delete does not lower the
    // counter, so a serial is not handed out twice.
    item->Serial = ++lastSerial;
    pWDList->Append(item);
    ListChanged = true;
    ++changes;
    return static_cast<int>(index);
}

void TWatchdog::SetName(uint32_t index, const char* name)
{
    Guard lock(dataLock);
    WDListItemA* item = Find(index);
    if (item == nullptr || name == nullptr)
        return;
    // The old name stays when there is no memory for the new one.
    char* copy = CopyText(name);
    if (copy == nullptr)
        return;
    delete[] item->Name;
    item->Name = copy;
    ListChanged = true;
    ++changes;
}

// The pointer is the entry's own buffer, which SetName and Delete free. The lock ends with this
// call, so it does not protect the text afterwards.
const char* TWatchdog::GetName(uint32_t index) const
{
    Guard lock(dataLock);
    const WDListItemA* item = Find(index);
    return item ? item->Name : nullptr;
}

// Giving the same address again still counts as a change; only Assign compares first.
void TWatchdog::SetAddress(uint32_t index, const char* address)
{
    Guard lock(dataLock);
    WDListItemA* item = Find(index);
    if (item == nullptr || address == nullptr)
        return;
    item->Address = address;
    ListChanged = true;
    ++changes;
}

const char* TWatchdog::GetAddress(uint32_t index) const
{
    Guard lock(dataLock);
    const WDListItemA* item = Find(index);
    return item ? item->Address.c_str() : nullptr;
}

void TWatchdog::SetPort(uint32_t index, uint32_t port)
{
    Guard lock(dataLock);
    WDListItemA* item = Find(index);
    if (item == nullptr)
        return;
    item->Port = port;
    ListChanged = true;
    ++changes;
}

uint32_t TWatchdog::GetPort(uint32_t index) const
{
    Guard lock(dataLock);
    const WDListItemA* item = Find(index);
    return item ? item->Port : WD_PORT_UNSET;
}

void TWatchdog::Delete(uint32_t index)
{
    Guard lock(dataLock);
    if (pWDList == nullptr || index >= pWDList->GetCount())
        return;
    // The last entry without a walk: lists are emptied from the end.
    TWDList::compatibility_iterator node = index + 1 == pWDList->GetCount() ? pWDList->GetLast() : pWDList->Item(index);
    if (!node)
        return;
    WDListItemA* item = node->GetData();
    pWDList->DeleteNode(node);
    // Later entries move down one position here, in step with the list; their ID and Serial stay
    // as they were.
    items.erase(items.begin() + index);
    delete item;
    ListChanged = true;
    ++changes;
}

// Compare for inequality, not for a step of one: each new entry in Assign normally adds 3, through
// Add, SetAddress and SetPort.
uint64_t TWatchdog::Changes() const
{
    Guard lock(dataLock);
    return changes;
}

uint32_t TWatchdog::GetCount() const
{
    Guard lock(dataLock);
    return pWDList ? static_cast<uint32_t>(pWDList->GetCount()) : 0;
}

TWDGData* TWatchdog::GetWDGData(uint32_t index) const
{
    Guard lock(dataLock);
    WDListItemA* item = Find(index);
    return item ? &item->WDGData : nullptr;
}

uint64_t TWatchdog::GetSerial(uint32_t index) const
{
    Guard lock(dataLock);
    const WDListItemA* item = Find(index);
    return item != nullptr ? item->Serial : 0;
}

TWDGData* TWatchdog::GetWDGDataBySerial(uint64_t serial) const
{
    Guard lock(dataLock);
    if (pWDList == nullptr || serial == 0)
        return nullptr;
    // Binary search relies on serials rising along the vector. With serials 1, 2, 4 a search for 3
    // stops at 4, and the equality test turns that into null.
    const auto at = std::lower_bound(items.begin(), items.end(), serial,
                                     [](const WDListItemA* item, uint64_t s) { return item->Serial < s; });
    return at != items.end() && (*at)->Serial == serial ? &(*at)->WDGData : nullptr;
}

std::vector<TWatchdogEntry> TWatchdog::Entries() const
{
    Guard lock(dataLock);
    std::vector<TWatchdogEntry> entries;
    if (pWDList == nullptr)
        return entries;
    entries.reserve(pWDList->GetCount());
    for (TWDList::compatibility_iterator node = pWDList->GetFirst(); node; node = node->GetNext()) {
        const WDListItemA* item = node->GetData();
        TWatchdogEntry e;
        e.serial = item->Serial;
        e.name = item->Name != nullptr ? item->Name : "";
        e.address = item->Address;
        e.port = item->Port;
        entries.push_back(std::move(e));
    }
    return entries;
}

// Keeps the longest matching prefix and rebuilds the rest. With A, B, C stored and A, X, C given,
// A stays, B and C are deleted, and X and C are added with new serials and new status records. An
// identical list changes nothing, not even ListChanged. The lock is held throughout and taken
// again by the nested calls, which is why it must be recursive.
void TWatchdog::Assign(const std::vector<TWdEntry>& entries)
{
    Guard lock(dataLock);
    uint32_t same = 0;
    while (same < GetCount() && same < entries.size()) {
        const TWdEntry& e = entries[same];
        const WDListItemA* item = Find(same);
        if (item->Name == nullptr || e.name != item->Name || e.address != item->Address || e.port != item->Port)
            break;
        ++same;
    }
    while (GetCount() > same)
        Delete(GetCount() - 1);
    for (size_t n = same; n < entries.size(); ++n) {
        const int index = Add(entries[n].name.c_str());
        // -1 from a failed Add is out of range for the setters, as intended.
        const uint32_t at = static_cast<uint32_t>(index);
        SetAddress(at, entries[n].address.c_str());
        SetPort(at, entries[n].port);
    }
}
