// The watchdog list of a settings file, read for programs that have no window
// and so no list of their own (the command line, the exporter). Reads only:
// the file is never written.
#ifndef SENTROVA_WATCHDOGFILE_H
#define SENTROVA_WATCHDOGFILE_H

#include <cstdint>
#include <string>
#include <vector>

#include <wx/string.h>

struct TWatchdogEntry {
    std::string name;     // UTF-8, as the window shows it
    std::string address;  // at most 19 bytes
    uint32_t port = 0;    // WD_PORT_UNSET when the file gives none that parses
};

// The entries of the settings file at `path`, in list order, loaded by the
// window's own loader (defaults, limits and all). A missing file gives an
// empty list. Uses the process's one watchdog list for the load, so it must
// not be called while `Watchdogs` exists; it then returns an empty list.
// Calls from several threads are serialised.
std::vector<TWatchdogEntry> ReadWatchdogEntries(const wxString& path);

#endif
