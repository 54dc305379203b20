#include "WdTarget.h"

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>

#include <wx/filefn.h>

#include "Config.h"
#include "SettingsLock.h"
#include "WatchdogClass.h"
#include "WdSession.h"

namespace {

// Serialises the callers that borrow the process's one list (the exporter's
// request handlers run on several threads).
std::mutex listLoading;

std::vector<TWdEntry> EntriesOfWatchdogs()
{
    std::vector<TWdEntry> entries;
    std::lock_guard<std::recursive_mutex> lock(Watchdogs->DataLock());
    for (uint32_t i = 0; i < Watchdogs->GetCount(); ++i) {
        TWdEntry e;
        const char* name = Watchdogs->GetName(i);
        const char* address = Watchdogs->GetAddress(i);
        e.name = name != nullptr ? name : "";
        e.address = address != nullptr ? address : "";
        e.port = Watchdogs->GetPort(i);
        entries.push_back(e);
    }
    return entries;
}

bool SameEntries(const std::vector<TWdEntry>& a, const std::vector<TWdEntry>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].address != b[i].address || a[i].port != b[i].port)
            return false;
    return true;
}

}  // namespace

TEditResult EditWatchdogList(const std::string& path,
                             const std::function<bool(std::vector<TWdEntry>& entries, std::string& error)>& change,
                             std::string& error)
{
    const wxString file = wxString::FromUTF8(path);
    if (!wxFileExists(file) && access(path.c_str(), F_OK) == 0) {
        error = path + ": not a regular file";
        return TEditResult::Failed;
    }
    if (wxFileExists(file) && access(path.c_str(), R_OK | W_OK) != 0) {
        error = path + ": cannot read and write the settings file";
        return TEditResult::Failed;
    }
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (access(dir.c_str(), F_OK) != 0) {
        error = "the directory " + dir + " of the settings file does not exist";
        return TEditResult::Failed;
    }
    TSettingsLock lock;
    if (!lock.Acquire(path, SETTINGS_LOCK_WAIT, error))
        return TEditResult::Failed;

    std::lock_guard<std::mutex> guard(listLoading);
    if (Watchdogs != nullptr) {
        error = "the watchdog list of this process is already in use";
        return TEditResult::Failed;
    }
    std::unique_ptr<TWatchdog> own(new TWatchdog());
    Watchdogs = own.get();
    struct Restore {
        ~Restore() { Watchdogs = nullptr; }
    } restore;

    TConfig config("", file);
    if (!config.ListedBeyondLimit.empty()) {
        error = config.ListLimitText() + "; nothing was written";
        return TEditResult::Failed;
    }
    std::vector<TWdEntry> entries = EntriesOfWatchdogs();
    const std::vector<TWdEntry> before = entries;
    if (!change(entries, error))
        return TEditResult::Refused;
    if (SameEntries(entries, before))
        return TEditResult::Unchanged;

    {
        std::lock_guard<std::recursive_mutex> data(Watchdogs->DataLock());
        while (Watchdogs->GetCount() > 0)
            Watchdogs->Delete(Watchdogs->GetCount() - 1);
        for (const TWdEntry& e : entries) {
            const int index = Watchdogs->Add(e.name.c_str());
            if (index < 0) {
                error = "out of memory";
                return TEditResult::Failed;
            }
            Watchdogs->SetAddress(static_cast<uint32_t>(index), e.address.c_str());
            Watchdogs->SetPort(static_cast<uint32_t>(index), e.port);
        }
    }
    switch (config.SaveChecked(dtWatchdogs, false)) {
    case TSaveResult::Saved:
        return TEditResult::Written;
    case TSaveResult::FileChanged:
        // Only a program that does not take the lock gets here.
        error = path + " was changed by another program while it was being edited; nothing was written";
        return TEditResult::Failed;
    case TSaveResult::Failed:
        break;
    }
    error = config.LastError;
    return TEditResult::Failed;
}

bool ReadWatchdogList(const std::string& path, TWdListFile& list, std::string& error)
{
    list = TWdListFile();
    list.path = path;
    const wxString file = wxString::FromUTF8(path);
    if (!wxFileExists(file)) {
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
    // The load borrows the process's one list: callers take turns.
    std::lock_guard<std::mutex> guard(listLoading);
    if (Watchdogs != nullptr) {
        error = "the watchdog list of this process is already in use";
        return false;
    }

    std::unique_ptr<TWatchdog> own(new TWatchdog());
    Watchdogs = own.get();
    {
        // Loads into Watchdogs in its constructor. The loader only reads, so
        // the configuration object has nothing to write out when it goes.
        // The toolkit takes a relative name as relative to the home
        // directory; the user meant the working directory.
        std::error_code ec;
        const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
        TConfig config("", ec ? file : wxString::FromUTF8(absolute.string()));
        list.entries = EntriesOfWatchdogs();
        if (!config.ListedBeyondLimit.empty())
            list.cutShort = config.ListLimitText() + "; only the first " + std::to_string(WATCHDOGS_MAX) +
                            " were read";
    }
    Watchdogs = nullptr;
    return true;
}

std::string HostPortText(const std::string& host, uint32_t port)
{
    const bool v6 = host.find(':') != std::string::npos && host.front() != '[';
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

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
    if (!list.cutShort.empty())
        error = "unknown watchdog \"" + text + "\": no such name among the watchdogs read, and not HOST:PORT (" +
                list.cutShort + ")";
    else if (list.exists)
        error = "unknown watchdog \"" + text + "\": no such name in " + list.path + ", and not HOST:PORT";
    else
        error = "unknown watchdog \"" + text + "\": there is no settings file " + list.path +
                ", and it is not HOST:PORT";
    return TTargetError::Unknown;
}
