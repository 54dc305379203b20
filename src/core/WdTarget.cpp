#include "WdTarget.h"

#include <filesystem>
#include <memory>
#include <mutex>

#include <wx/filefn.h>

#include "Config.h"
#include "SettingsLock.h"
#include "StatusFormat.h"
#include "Suggest.h"
#include "WatchdogClass.h"
#include "platform/Files.h"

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
    if (!wxFileExists(file) && platform::Exists(path)) {
        error = path + ": not a regular file";
        return TEditResult::Failed;
    }
    if (wxFileExists(file) && !platform::CanReadAndWrite(path)) {
        error = path + ": cannot read and write the settings file";
        return TEditResult::Failed;
    }
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (!MakeUserSettingsDirectory(path, error))
        return TEditResult::Failed;
    if (!platform::Exists(dir)) {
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
        if (platform::Exists(path)) {
            error = path + ": not a regular file";
            return false;
        }
        return true;
    }
    list.exists = true;
    // wxFileConfig takes an unreadable file for an empty one; say so instead.
    if (!platform::CanRead(path)) {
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

namespace {

// HostPortProblem, and whether the text is HOST:PORT but for the port's range.
std::string HostPortCheck(const std::string& text, bool& portOutOfRange)
{
    portOutOfRange = false;
    std::string host;
    uint16_t port = 0;
    if (ParseHostPort(text, host, port))
        return std::string();
    std::string digits;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos)
            return "the IPv6 address has no closing bracket";
        if (close + 1 >= text.size() || text[close + 1] != ':')
            return "no port after the address";
        host = text.substr(1, close - 1);
        digits = text.substr(close + 2);
    } else {
        const size_t colon = text.rfind(':');
        if (colon == std::string::npos)
            return "no port";
        host = text.substr(0, colon);
        digits = text.substr(colon + 1);
        if (host.find(':') != std::string::npos)
            return "an IPv6 address goes in brackets: [V6ADDR]:PORT";
    }
    if (host.empty())
        return "no host";
    if (digits.empty())
        return "no port";
    if (digits.find_first_not_of("0123456789") != std::string::npos)
        return "port \"" + PrintableText(digits) + "\" is not a number";
    portOutOfRange = true;
    return "port " + digits + " is outside 1-65535";
}

}  // namespace

std::string HostPortProblem(const std::string& text)
{
    bool outOfRange = false;
    return HostPortCheck(text, outOfRange);
}

std::string HostPortText(const std::string& host, uint32_t port)
{
    const bool v6 = host.find(':') != std::string::npos && host.front() != '[';
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool ParseHostPort(const std::string& text, std::string& host, uint16_t& port)
{
    std::string h;
    std::string p;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return false;
        h = text.substr(1, close - 1);
        p = text.substr(close + 2);
    } else {
        const size_t colon = text.rfind(':');
        if (colon == std::string::npos)
            return false;
        h = text.substr(0, colon);
        p = text.substr(colon + 1);
        if (h.find(':') != std::string::npos)  // a bare IPv6 address needs brackets
            return false;
    }
    if (h.empty() || p.empty() || p.size() > 5)
        return false;
    unsigned long v = 0;
    for (char c : p) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<unsigned long>(c - '0');
    }
    if (v < 1 || v > 65535)
        return false;
    host = h;
    port = static_cast<uint16_t>(v);
    return true;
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

void IndexNames(TWdListFile& list)
{
    auto names = std::make_shared<std::unordered_map<std::string, long>>();
    names->reserve(list.entries.size());
    for (size_t i = 0; i < list.entries.size(); ++i) {
        const auto added = names->emplace(list.entries[i].name, static_cast<long>(i));
        if (!added.second)
            added.first->second = -1;
    }
    list.byName = std::move(names);
}

TTargetError ResolveTarget(const std::string& text, const TWdListFile& list, TWdTarget& target,
                           std::string& error)
{
    const TWdEntry* found = nullptr;
    unsigned matches = 0;
    bool scan = true;
    if (list.byName) {
        const auto at = list.byName->find(text);
        scan = at != list.byName->end() && at->second < 0;  // counted below for the message
        if (at != list.byName->end() && at->second >= 0) {
            found = &list.entries[static_cast<size_t>(at->second)];
            matches = 1;
        }
    }
    for (size_t i = 0; scan && i < list.entries.size(); ++i) {
        const TWdEntry& e = list.entries[i];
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
        target.name = found->name;
        target.host = found->address;
        target.port = found->port >= 1 && found->port <= 65535 ? static_cast<uint16_t>(found->port) : 0;
        target.fromList = true;
        target.problem = EndpointProblem(found->address, found->port);
        if (!target.problem.empty()) {
            error = "watchdog \"" + text + "\" in " + list.path + " has no usable address or port: " + target.problem;
            return TTargetError::BadEntry;
        }
        return TTargetError::None;
    }

    std::string host;
    uint16_t port = 0;
    if (ParseHostPort(text, host, port)) {
        target.name = text;
        target.host = host;
        target.port = port;
        target.fromList = false;
        target.problem = EndpointProblem(host, port);
        if (!target.problem.empty()) {
            error = "\"" + text + "\" is no usable watchdog address: " + target.problem;
            return TTargetError::BadEntry;
        }
        return TTargetError::None;
    }
    // A HOST:PORT whose port cannot be is no unknown name.
    bool portOutOfRange = false;
    const std::string problem = HostPortCheck(text, portOutOfRange);
    if (portOutOfRange) {
        error = "\"" + text + "\" is no usable watchdog address: " + problem;
        return TTargetError::BadEntry;
    }
    const std::string why = text.find(':') != std::string::npos ? " (" + problem + ")" : std::string();
    if (!list.cutShort.empty()) {
        error = "unknown watchdog \"" + text + "\": no such name among the watchdogs read, and not HOST:PORT" + why +
                " (" + list.cutShort + ")";
    } else if (list.exists) {
        std::vector<std::string> names;
        names.reserve(list.entries.size());
        for (const TWdEntry& e : list.entries)
            names.push_back(e.name);
        const std::string closest = DidYouMean(text, names);
        error = "unknown watchdog \"" + text + "\": no such name in " + list.path + ", and not HOST:PORT" + why +
                (closest.empty() ? "" : "; " + closest);
    } else {
        error = "unknown watchdog \"" + text + "\": there is no settings file " + list.path +
                ", and it is not HOST:PORT" + why;
    }
    return TTargetError::Unknown;
}
