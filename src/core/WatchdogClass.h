// The configured watchdogs (name, server address, port and a status record
// each), addressed by position, and the three flags the window, the link
// thread and the list signal each other with.
#ifndef SENTROVA_WATCHDOGCLASS_H
#define SENTROVA_WATCHDOGCLASS_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <wx/list.h>

#include "GlobalData.h"
#include "WdTarget.h"

class WDListItemA {
public:
    explicit WDListItemA(unsigned long id);
    ~WDListItemA();
    WDListItemA(const WDListItemA&) = delete;
    WDListItemA& operator=(const WDListItemA&) = delete;

    TWDGData WDGData;  // constructed first, destroyed last
    uint32_t ID;       // position when added; never renumbered
    char* Name;        // owned UTF-8 text, exact copy of what was last given
    // Held whole: a host name or an IPv6 address is no shorter than the
    // server it names (a cut one reaches another server, or none).
    std::string Address;
    uint32_t Port;
    // Unique for the life of the process, unlike ID: a link thread names its
    // entry by it, so that it never files into an entry that moved into the
    // place of a deleted one.
    uint64_t Serial = 0;
};

WX_DECLARE_LIST(WDListItemA, TWDList);

// One list entry as it stood when copied, with its serial.
struct TWatchdogEntry : TWdEntry {
    uint64_t serial = 0;
};

// The one list of the process; every TWatchdog operation works on it.
extern TWDList* pWDList;

class TWatchdog {
public:
    TWatchdog();
    ~TWatchdog();
    TWatchdog(const TWatchdog&) = delete;
    TWatchdog& operator=(const TWatchdog&) = delete;

    int Add(const char* name);
    void SetName(uint32_t index, const char* name);
    const char* GetName(uint32_t index) const;
    void SetAddress(uint32_t index, const char* address);
    const char* GetAddress(uint32_t index) const;
    void SetPort(uint32_t index, uint32_t port);
    uint32_t GetPort(uint32_t index) const;
    void Delete(uint32_t index);
    uint32_t GetCount() const;
    TWDGData* GetWDGData(uint32_t index) const;
    // The entry's serial (0 when out of range), and the record of the entry
    // with that serial (null when it is gone).
    uint64_t GetSerial(uint32_t index) const;
    TWDGData* GetWDGDataBySerial(uint64_t serial) const;
    // Counts every change of the list (add, delete, a new name, address or
    // port): a reader that remembers it knows whether its copy is current.
    uint64_t Changes() const;
    // Every entry in list order, copied under the lock in one go.
    std::vector<TWatchdogEntry> Entries() const;
    // Makes the list `entries`: the entries that are as given and in their
    // place, with all before them, stay (with their status records); the
    // rest are replaced.
    void Assign(const std::vector<TWdEntry>& entries);

    // Hold this while using a record returned by GetWDGData from a thread other
    // than the GUI thread, and on the GUI thread while reading a record that a
    // link thread may be filing into.
    std::recursive_mutex& DataLock() const { return dataLock; }

    std::atomic<bool> ListChanged;
    std::atomic<bool> DataUpdated;
    std::atomic<bool> GettingLog;

private:
    WDListItemA* Find(uint32_t index) const;

    // Guards pWDList, `items`, every entry and every entry's status record.
    mutable std::recursive_mutex dataLock;
    // pWDList's entries in list order: a lookup by position does not walk
    // the list, which with ten thousand entries made every pass over them
    // quadratic. Serials rise along it (Add appends, nothing reorders).
    std::vector<WDListItemA*> items;
    uint64_t changes = 0;
    uint64_t lastSerial = 0;
};

extern TWatchdog* Watchdogs;

#endif
