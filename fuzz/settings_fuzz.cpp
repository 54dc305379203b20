// Fuzzes the settings loader: arbitrary file contents are loaded into the
// options and a fresh watchdog list, saved back and loaded again, twice. What
// was loaded must survive the saves. All in memory: the configuration object
// reads from and writes to a buffer, so no input costs a file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <wx/convauto.h>
#include <wx/fileconf.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/stream.h>

#include "Config.h"
#include "FuzzSupport.h"
#include "StringStream.h"
#include "WatchdogClass.h"

namespace {

struct Entry {
    std::string name;
    std::string address;
    uint32_t port;
};

struct Loaded {
    bool saved = true;
    bool periodic;
    uint32_t period;
    uint32_t connectDelay;
    std::vector<Entry> entries;
};

// Loads `text` into a fresh list, checks what must hold after any load, and
// saves the list and the options back into `text` when asked.
Loaded Load(std::string& text, bool saveBack)
{
    delete Watchdogs;
    Watchdogs = new TWatchdog;
    Loaded out;
    {
        wxLogNull quiet;  // the library's complaints about malformed lines
        wxMemoryInputStream in(text.data(), text.size());
        TConfig config(in);
        wxFileConfig* file = config.pConfig;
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
            // Held whole, as the file gives it.
            FUZZ_CHECK(address == config.List[i].address);
            out.entries.push_back(Entry{name, address, Watchdogs->GetPort(i)});
        }
        // A count beyond the loader's limit reads that many and no more, and
        // the list is never saved over such a file.
        FUZZ_CHECK(config.ListedBeyondLimit.empty() || count == static_cast<uint32_t>(WATCHDOGS_MAX));
        if (saveBack && !config.ListedBeyondLimit.empty()) {
            TStringOutputStream before;
            FUZZ_CHECK(file->Save(before, wxConvAuto()));
            FUZZ_CHECK(!config.Save(dtWatchdogs));
            FUZZ_CHECK(config.LastError.find("this program reads; nothing was written") != std::string::npos);
            TStringOutputStream after;
            FUZZ_CHECK(file->Save(after, wxConvAuto()));
            FUZZ_CHECK(after.bytes == before.bytes);
            out.saved = false;
            return out;
        }
        if (saveBack) {
            // Only an entry the file marks immutable ("!Port=...") or gives
            // twice may refuse a value, and the refusal names it.
            if (!config.Save(dtWatchdogs) || !config.Save(dtOptions)) {
                FUZZ_CHECK(config.LastError.find(" could not be stored (the file marks it") != std::string::npos);
                out.saved = false;
                return out;
            }
            TStringOutputStream saved;
            FUZZ_CHECK(file->Save(saved, wxConvAuto()));
            text.swap(saved.bytes);
        }
    }
    return out;
}

int Done()
{
    delete Watchdogs;
    Watchdogs = nullptr;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InitToolkit();
    // Values are expanded against the environment on every read. With no
    // variables set, a reference stays as written, so a value that a save
    // writes back reads back the same.
    clearenv();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);

    // The first save may change what a load makes of the texts: the library
    // reads the whole file as Latin-1 when any byte of it is not UTF-8, and a
    // save that rewrites the offending value (a port, say) makes it UTF-8 again.
    // So the numbers must survive the first save, and everything the second.
    const Loaded first = Load(text, true);
    if (!first.saved)
        return Done();
    const Loaded second = Load(text, true);

    FUZZ_CHECK(second.periodic == first.periodic);
    FUZZ_CHECK(second.period == first.period);
    FUZZ_CHECK(second.connectDelay == first.connectDelay);
    FUZZ_CHECK(second.entries.size() == first.entries.size());
    for (size_t i = 0; i < first.entries.size(); ++i) {
        // A save of a list nobody changed writes none of its entries, so each
        // reads back exactly as it was read, however the file spelt it.
        FUZZ_CHECK(second.entries[i].port == first.entries[i].port);
    }

    // A group given twice may bring an immutable entry forward once the
    // first save has made the file UTF-8: the refusal was checked in Load.
    if (!second.saved)
        return Done();
    const Loaded third = Load(text, false);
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

    return Done();
}
