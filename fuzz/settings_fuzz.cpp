// Fuzzes the settings loader: arbitrary file contents are loaded into the
// options and a fresh watchdog list, saved back and loaded again, twice. What
// was loaded must survive the saves.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <wx/log.h>

#include "Config.h"
#include "FuzzSupport.h"
#include "WatchdogClass.h"

namespace {

struct Entry {
    std::string name;
    std::string address;
    uint32_t port;
};

struct Loaded {
    bool periodic;
    uint32_t period;
    uint32_t connectDelay;
    std::vector<Entry> entries;
};

std::string settingsPrefix;  // the "executable path" the file name is appended to

// Loads the file into a fresh list, checks what must hold after any load, and
// saves the list and the options back when asked.
Loaded Load(bool saveBack)
{
    delete Watchdogs;
    Watchdogs = new TWatchdog;
    Loaded out;
    {
        wxLogNull quiet;  // the library's complaints about malformed lines
        TConfig config("Settings.ini", wxString::FromUTF8(settingsPrefix));
        FUZZ_CHECK(config.pConfig != nullptr);
        FUZZ_CHECK(config.PeriodicWDInfoRequestTimer >= PERIOD_MIN && config.PeriodicWDInfoRequestTimer <= PERIOD_MAX);
        out.periodic = config.PeriodicWDInfoRequest;
        out.period = config.PeriodicWDInfoRequestTimer;
        out.connectDelay = config.ConnectDelay;
        const uint32_t count = Watchdogs->GetCount();
        FUZZ_CHECK(count <= static_cast<uint32_t>(WATCHDOGS_MAX));
        for (uint32_t i = 0; i < count; ++i) {
            const char* name = Watchdogs->GetName(i);
            const char* address = Watchdogs->GetAddress(i);
            FUZZ_CHECK(name != nullptr && address != nullptr);
            FUZZ_CHECK(std::strlen(address) < sizeof(WDListItemA::Address));
            out.entries.push_back(Entry{name, address, Watchdogs->GetPort(i)});
        }
        if (saveBack) {
            FUZZ_CHECK(config.Save(dtWatchdogs));
            FUZZ_CHECK(config.Save(dtOptions));
        }
    }
    return out;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, f) == size);
    FUZZ_CHECK(std::fclose(f) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InitToolkit();
    settingsPrefix = fuzz::TempDir() + "/fz";
    // Values are expanded against the environment on every read. With no
    // variables set, a reference stays as written, so a value that a save
    // writes back reads back the same.
    clearenv();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = settingsPrefix + "Settings.ini";
    WriteFile(path, data, size);

    // The first save may change what a load makes of the texts: the library
    // reads the whole file as Latin-1 when any byte of it is not UTF-8, and a
    // save that rewrites the offending value (a port, say) makes it UTF-8 again.
    // So the numbers must survive the first save, and everything the second.
    const Loaded first = Load(true);
    const Loaded second = Load(true);
    const Loaded third = Load(false);

    FUZZ_CHECK(second.periodic == first.periodic);
    FUZZ_CHECK(second.period == first.period);
    FUZZ_CHECK(second.connectDelay == first.connectDelay);
    FUZZ_CHECK(second.entries.size() == first.entries.size());
    for (size_t i = 0; i < first.entries.size(); ++i) {
        // A port above the signed 32-bit range is written as it stands but does
        // not read back: the entry is then unset, which such a port stands for.
        const uint32_t port = first.entries[i].port;
        FUZZ_CHECK(second.entries[i].port == (port <= INT32_MAX ? port : WD_PORT_UNSET));
    }

    FUZZ_CHECK(third.periodic == second.periodic);
    FUZZ_CHECK(third.period == second.period);
    FUZZ_CHECK(third.connectDelay == second.connectDelay);
    FUZZ_CHECK(third.entries.size() == second.entries.size());
    for (size_t i = 0; i < second.entries.size(); ++i) {
        const Entry& a = second.entries[i];
        const Entry& b = third.entries[i];
        FUZZ_CHECK(a.name == b.name);
        FUZZ_CHECK(a.address == b.address);
        FUZZ_CHECK(a.port == b.port);
    }

    delete Watchdogs;
    Watchdogs = nullptr;
    return 0;
}
