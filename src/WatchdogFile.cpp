#include "WatchdogFile.h"

#include <mutex>

#include "Config.h"
#include "WatchdogClass.h"

std::vector<TWatchdogEntry> ReadWatchdogEntries(const wxString& path)
{
    // Guards the global list for the length of one load.
    static std::mutex loading;
    std::lock_guard<std::mutex> guard(loading);

    std::vector<TWatchdogEntry> entries;
    if (Watchdogs != nullptr)
        return entries;
    Watchdogs = new TWatchdog();
    {
        // Only reads happen on this object, so its destructor has nothing to
        // write back.
        TConfig file("", path);
        const uint32_t count = Watchdogs->GetCount();
        entries.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            TWatchdogEntry e;
            const char* name = Watchdogs->GetName(i);
            const char* address = Watchdogs->GetAddress(i);
            e.name = name != nullptr ? name : "";
            e.address = address != nullptr ? address : "";
            e.port = Watchdogs->GetPort(i);
            entries.push_back(std::move(e));
        }
    }
    delete Watchdogs;
    Watchdogs = nullptr;
    return entries;
}
