// Which watchdog a program talks to, and the one rule for where a watchdog can
// be reached: a name from the settings file the window uses, or HOST:PORT;
// which addresses and ports are usable; and how an address reads in every
// output. The command line also changes the list, the way the window saves it.
#ifndef SENTROVA_WDTARGET_H
#define SENTROVA_WDTARGET_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// One watchdog of a settings file, as the window's loader reads it.
struct TWdEntry {
    std::string name;     // UTF-8
    std::string address;
    uint32_t port = 0;    // 4294967295 when the file gives no usable port
};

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

// Reads the watchdog list of the settings file at `path` with the window's
// loader (TConfig). Nothing is written back. Uses the process's one watchdog
// list for the duration of the call, so it must be called while no TWatchdog
// exists (the window's process has its own list). False with `error` when the
// file exists but cannot be read, or a watchdog list already exists. A list
// longer than the loader reads gives its first entries and `cutShort`.
bool ReadWatchdogList(const std::string& path, TWdListFile& list, std::string& error);

enum class TEditResult {
    Written,
    Unchanged,  // `change` left the entries as they were: nothing written
    Refused,    // `change` returned false: nothing written
    Failed      // the file could not be read, locked or written
};

// Changes the watchdog list of the settings file at `path` with the window's
// loader and Save (TConfig): under the settings lock it reads the file, lets
// `change` edit the entries, and writes them back atomically (the previous
// file kept as .bak), every other group and key as it was. A missing file is
// created, and its directory when that is the user's own
// (MakeUserSettingsDirectory). `change` returns false with `error` to write nothing. A file that
// lists more watchdogs than the loader reads fails, naming its count and the
// limit, and stays as it is. Like
// ReadWatchdogList it borrows the process's one watchdog list.
TEditResult EditWatchdogList(const std::string& path,
                             const std::function<bool(std::vector<TWdEntry>& entries, std::string& error)>& change,
                             std::string& error);

// The one rule for whether a watchdog entry can be connected to. Empty when
// it can; otherwise the reason, worded for an operator ("no address", "address
// 0.0.0.0 is this machine, not a watchdog server", "port 0 is outside 1-65535").
// Unspecified addresses (0.0.0.0, ::, [::]) would reach whatever listens on
// this machine rather than a watchdog, and 0.0.0.0 is what a new entry holds.
std::string EndpointProblem(const std::string& address, uint32_t port);

// Why `text` is not HOST:PORT ([V6ADDR]:PORT) as ParseHostPort takes it,
// worded for an operator ("port 70000 is outside 1-65535", "no port");
// empty when it is.
std::string HostPortProblem(const std::string& text);

// "HOST:PORT" wherever an address is shown or logged; an IPv6 address goes in
// brackets ("[::1]:4000"), one already in brackets keeps them.
std::string HostPortText(const std::string& host, uint32_t port);

// A watchdog address given as text: HOST:PORT, or [V6ADDR]:PORT.
// False when the text has no port, the port is not 1-65535, or the host is empty.
bool ParseHostPort(const std::string& text, std::string& host, uint16_t& port);

// Where to connect, and the name to show for it.
struct TWdTarget {
    std::string name;  // the settings file's name, or the HOST:PORT text given
    std::string host;
    uint16_t port = 0;  // 0 when the entry's port is outside 1-65535
    bool fromList = false;
    std::string problem;  // on BadEntry: EndpointProblem's reason (the fields above are still filled)
};

enum class TTargetError {
    None,
    Unknown,    // neither a name in the list nor HOST:PORT
    Ambiguous,  // the name is given to several watchdogs
    BadEntry    // the named entry, or the HOST:PORT given, has no usable address or port
};

// An exact name match in `list` first, then HOST:PORT ([V6ADDR]:PORT).
// On an error `error` says why, naming the text and the file. On BadEntry
// `target` still says what was found, so that a caller can tell a listed
// entry from an address given and report the reason on its own terms.
// A port out of range, or the names close to an unknown one, are named.
TTargetError ResolveTarget(const std::string& text, const TWdListFile& list, TWdTarget& target,
                           std::string& error);

#endif
