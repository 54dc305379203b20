/*
 * Turns what an operator typed into a host and port to connect to. The settings file is first
 * loaded into a plain list by borrowing the process-wide Watchdogs pointer, and the text is then
 * matched against that list before being tried as HOST:PORT. Both routes go through the same
 * endpoint check. Failures come back as a code or false plus a readable error text.
 */
#include "WdTarget.h"

#include <unistd.h>

#include <memory>
#include <mutex>

#include <wx/filefn.h>

#include "Config.h"
#include "WatchdogClass.h"
#include "WdSession.h"

// A missing file is a success with exists false and no entries, so HOST:PORT targets still work
// without one. On failure the entries stay empty and error says why.
bool ReadWatchdogList(const std::string& path, TWdListFile& list, std::string& error)
{
    list = TWdListFile();
    list.path = path;
    const wxString file = wxString::FromUTF8(path);
    if (!wxFileExists(file)) {
        // Something that exists but is no regular file, such as a directory, must not pass for a
        // missing file.
        if (access(path.c_str(), F_OK) == 0) {
            error = path + ": not a regular file";
            return false;
        }
        return true;
    }
    list.exists = true;
    // wxFileConfig takes an unreadable file for an empty one; say so instead.
    if (access(path.c_str(), R_OK) != 0) {
        error = path + ": cannot read the settings file";
        return false;
    }
    // The load borrows the process's one list: callers on several threads
    // (the exporter's request handlers) take turns.
    static std::mutex loading;
    std::lock_guard<std::mutex> guard(loading);
    if (Watchdogs != nullptr) {
        error = "the watchdog list of this process is already in use";
        return false;
    }

    std::unique_ptr<TWatchdog> own(new TWatchdog());
    Watchdogs = own.get();
    {
        // Loads into Watchdogs in its constructor. The loader only reads, so
        // the configuration object has nothing to write out when it goes.
        TConfig config("", file);
        std::lock_guard<std::recursive_mutex> lock(Watchdogs->DataLock());
        for (uint32_t i = 0; i < Watchdogs->GetCount(); ++i) {
            TWdEntry e;
            const char* name = Watchdogs->GetName(i);
            const char* address = Watchdogs->GetAddress(i);
            e.name = name != nullptr ? name : "";
            e.address = address != nullptr ? address : "";
            e.port = Watchdogs->GetPort(i);
            list.entries.push_back(e);
        }
    }
    // The inner block has already released DataLock and destroyed config, both of which must go
    // before own frees the list on return.
    Watchdogs = nullptr;
    return true;
}

// An empty result means usable. The address is judged first, so an entry with no address and port
// 0 reports "no address".
std::string EndpointProblem(const std::string& address, uint32_t port)
{
    if (address.empty())
        return "no address";
    if (address == "0.0.0.0" || address == "::" || address == "[::]")
        return "address " + address + " is this machine, not a watchdog server";
    if (port < 1 || port > 65535)
        return "port " + std::to_string(port) + " is outside 1-65535";
    return std::string();
}

// List names win over HOST:PORT, so an entry named "a:4000" hides the host a. target is written
// only on success.
TTargetError ResolveTarget(const std::string& text, const TWdListFile& list, TWdTarget& target,
                           std::string& error)
{
    const TWdEntry* found = nullptr;
    unsigned matches = 0;
    for (const TWdEntry& e : list.entries) {
        if (e.name == text) {
            if (found == nullptr)
                found = &e;
            ++matches;
        }
    }
    // Entries sharing a name are refused even if their addresses are equal, rather than taking the
    // first.
    if (matches > 1) {
        error = "\"" + text + "\" names " + std::to_string(matches) + " watchdogs in " + list.path +
                "; give HOST:PORT instead";
        return TTargetError::Ambiguous;
    }
    if (found != nullptr) {
        const std::string problem = EndpointProblem(found->address, found->port);
        if (!problem.empty()) {
            error = "watchdog \"" + text + "\" in " + list.path + " has no usable address or port: " + problem;
            return TTargetError::BadEntry;
        }
        target.name = found->name;
        target.host = found->address;
        // The cast loses nothing, since EndpointProblem has turned away ports above 65535.
        target.port = static_cast<uint16_t>(found->port);
        target.fromList = true;
        return TTargetError::None;
    }

    std::string host;
    uint16_t port = 0;
    if (ParseHostPort(text, host, port)) {
        const std::string problem = EndpointProblem(host, port);
        if (!problem.empty()) {
            error = "\"" + text + "\" is no usable watchdog address: " + problem;
            return TTargetError::BadEntry;
        }
        target.name = text;
        target.host = host;
        target.port = port;
        target.fromList = false;
        return TTargetError::None;
    }
    if (list.exists)
        error = "unknown watchdog \"" + text + "\": no such name in " + list.path + ", and not HOST:PORT";
    else
        error = "unknown watchdog \"" + text + "\": there is no settings file " + list.path +
                ", and it is not HOST:PORT";
    return TTargetError::Unknown;
}
