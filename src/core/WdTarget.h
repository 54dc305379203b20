// Which watchdog a program talks to: a name from the settings file the window
// uses, or HOST:PORT. For programs other than the window (command line,
// exporter); the command line also changes the list, the way the window saves it.
#ifndef SENTROVA_WDTARGET_H
#define SENTROVA_WDTARGET_H

#include <cstdint>
#include <functional>
#include <string>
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
};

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
// created. `change` returns false with `error` to write nothing. A file that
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

// "HOST:PORT" for journals and logs; an IPv6 address goes in brackets.
std::string HostPortText(const std::string& host, uint32_t port);

// Where to connect, and the name to show for it.
struct TWdTarget {
    std::string name;  // the settings file's name, or the HOST:PORT text given
    std::string host;
    uint16_t port = 0;
    bool fromList = false;
};

enum class TTargetError {
    None,
    Unknown,    // neither a name in the list nor HOST:PORT
    Ambiguous,  // the name is given to several watchdogs
    BadEntry    // the named entry, or the HOST:PORT given, has no usable address or port
};

// An exact name match in `list` first, then HOST:PORT ([V6ADDR]:PORT).
// On an error `error` says why, naming the text and the file.
TTargetError ResolveTarget(const std::string& text, const TWdListFile& list, TWdTarget& target,
                           std::string& error);

#endif
