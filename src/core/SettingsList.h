// The watchdog list's storage in the settings file: the "Watchdogs" group's
// count and one "WatchdogN" group per entry. The reader and the writer work
// on entries (name, address, port) alone; a program's own list in memory
// (the window's own list) is filled from them and handed back as them.
#ifndef SENTROVA_SETTINGSLIST_H
#define SENTROVA_SETTINGSLIST_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "SettingsIni.h"

class wxFileConfig;

// Port value of an entry whose port was never set, and of a missing entry.
constexpr uint32_t WD_PORT_UNSET = 4294967295u;

// One watchdog of a settings file, as the loader reads it. The address is
// held whole, as the file gives it.
struct TWdEntry {
    std::string name;     // UTF-8
    std::string address;
    uint32_t port = 0;    // WD_PORT_UNSET when the file gives no usable port
};

bool operator==(const TWdEntry& a, const TWdEntry& b);
inline bool operator!=(const TWdEntry& a, const TWdEntry& b)
{
    return !(a == b);
}

struct TWdListFile {
    std::string path;
    bool exists = false;  // false: no such file, so no watchdogs
    std::vector<TWdEntry> entries;
    // When the file lists more watchdogs than the loader reads, what to tell
    // the operator ("PATH lists N watchdogs, more than the 100000 this
    // program reads; only the first 100000 were read"); empty otherwise.
    std::string cutShort;
    // Name -> position in `entries`, -1 for a name given several times; built
    // by IndexNames for a list that serves many lookups (the exporter). Null:
    // lookups pass over the entries.
    std::shared_ptr<const std::unordered_map<std::string, long>> byName;
};

// Builds `list.byName` from its entries.
void IndexNames(TWdListFile& list);

// Most watchdog groups the loader reads, whatever "Watchdogs/Count" claims:
// far above any site, and never billions. A file that lists more is read up
// to here, said so, and never written over. The fuzzing build lowers it, so
// that inputs reach it without each costing a hundred thousand entries.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
constexpr long WATCHDOGS_MAX = 8;
#else
constexpr long WATCHDOGS_MAX = 100000;
#endif

// "PATH lists N watchdogs, more than the 100000 this program reads", N being
// the count as the file gives it (digits).
std::string ListBeyondLimitText(const std::string& path, const std::string& listed);

// The count as digits when it is a whole number above WATCHDOGS_MAX, also one
// too large for 32 bits; empty otherwise.
std::string CountBeyondLimit(const wxString& text);

// The list as a configuration object holds it.
struct TListRead {
    std::vector<TWdEntry> entries;
    std::string listedBeyondLimit;  // CountBeyondLimit of the count
};
TListRead ReadListEntries(wxFileConfig& config);

// Writes into `config` the entries of `after` that are not as in `before` (the
// list as `config` was read), and the count when it changed; the groups of
// unchanged entries are left as they are, byte for byte. Every value written
// goes to `stored` for the read-back. False when a value did not take.
bool StoreListChanges(wxFileConfig& config, const std::vector<TWdEntry>& before, const std::vector<TWdEntry>& after,
                      TStoredValues& stored);

// Reads the watchdog list of the settings file at `path` (UTF-8; relative to
// the working directory). Nothing is written. False with `error` when the
// file exists but cannot be read (not a regular file, no permission, a line
// too long). A list longer than the loader reads gives its first entries and
// `cutShort`. Safe on any thread.
bool ReadWatchdogList(const std::string& path, TWdListFile& list, std::string& error);

enum class TEditResult {
    Written,
    Unchanged,  // `change` left the entries as they were: nothing written
    Refused,    // `change` returned false: nothing written
    Failed      // the file could not be read, locked or written
};

// Changes the watchdog list of the settings file at `path`: under the
// settings lock it reads the file, lets `change` edit the entries, and writes
// back the entries it changed, atomically (the previous file kept as .bak);
// every other group, key and line stays as it was. A missing file is
// created, and its directory when that is the user's own
// (MakeUserSettingsDirectory). `change` returns false with `error` to write
// nothing. A file that lists more watchdogs than the loader reads fails,
// naming its count and the limit, and stays as it is.
TEditResult EditWatchdogList(const std::string& path,
                             const std::function<bool(std::vector<TWdEntry>& entries, std::string& error)>& change,
                             std::string& error);

#endif
