// The watchdog list in the settings file, read and written as entries.
#include "SettingsList.h"

#include <algorithm>
#include <climits>
#include <cctype>
#include <memory>
#include <utility>

#include <wx/fileconf.h>
#include <wx/filefn.h>

#include "Config.h"
#include "SettingsLocation.h"
#include "SettingsLock.h"
#include "platform/Files.h"

bool operator==(const TWdEntry& a, const TWdEntry& b)
{
    return a.name == b.name && a.address == b.address && a.port == b.port;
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

std::string ListBeyondLimitText(const std::string& path, const std::string& listed)
{
    return path + " lists " + listed + " watchdogs, more than the " + std::to_string(WATCHDOGS_MAX) +
           " this program reads";
}

std::string CountBeyondLimit(const wxString& text)
{
    long parsed = 0;
    if (text.ToLong(&parsed, 10) && parsed <= INT32_MAX)
        return parsed > WATCHDOGS_MAX ? std::to_string(parsed) : std::string();
    // Blanks, a plus sign and digits, as the parse takes them.
    const std::string t = text.utf8_string();
    size_t at = 0;
    while (at < t.size() && std::isspace(static_cast<unsigned char>(t[at])))
        ++at;
    if (at < t.size() && t[at] == '+')
        ++at;
    while (at + 1 < t.size() && t[at] == '0')
        ++at;
    const size_t first = at;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9')
        ++at;
    if (at == first || at != t.size())
        return std::string();
    return t.substr(first);
}

namespace {

// "/Watchdog12", the path of entry 12's group. Built by hand: the list is
// read and written a group at a time, and the formatter's scratch buffer
// costs more than the path itself.
wxString GroupPath(unsigned long index)
{
    return wxString::FromAscii(("/Watchdog" + std::to_string(index)).c_str());
}

// The index N of a group named "WatchdogN" as the loader asks for it (the
// toolkit matches group names ignoring case); SIZE_MAX for any other name.
size_t WatchdogGroupIndex(const wxString& name)
{
    const wxString prefix = "watchdog";
    if (name.length() <= prefix.length() || name.length() > prefix.length() + 10 ||
        name.Left(prefix.length()).Lower() != prefix)
        return SIZE_MAX;
    const wxString digits = name.Mid(prefix.length());
    if (digits.length() > 1 && digits[0] == '0')
        return SIZE_MAX;
    size_t index = 0;
    for (wxUniChar c : digits) {
        if (c < '0' || c > '9')
            return SIZE_MAX;
        index = index * 10 + static_cast<size_t>(c.GetValue() - '0');
    }
    return index;
}

// Which of the first `count` groups the file has: a missing one gives the
// defaults without being looked for (and made) in the configuration object,
// so that a count far beyond the groups present costs no search per entry.
std::vector<bool> PresentGroups(wxFileConfig& config, int32_t count)
{
    std::vector<bool> present(static_cast<size_t>(std::max(count, 0)), false);
    wxString name;
    long cookie = 0;
    for (bool more = config.GetFirstGroup(name, cookie); more; more = config.GetNextGroup(name, cookie)) {
        const size_t index = WatchdogGroupIndex(name);
        if (index < present.size())
            present[index] = true;
    }
    return present;
}

// Names and addresses are the operator's text, kept exactly as typed: a
// "$HOME" in them is not a reference (a save does not escape "$", so an
// expanded read would lose it on the next save). Numbers keep the library's
// expansion.
wxString ReadVerbatim(wxFileConfig& config, const wxString& key, const wxString& fallback)
{
    wxString text;
    config.SetExpandEnvVars(false);
    config.Read(key, &text, fallback);
    config.SetExpandEnvVars(true);
    return text;
}

// The entry of the group `at` is in.
TWdEntry ReadEntry(wxFileConfig& config)
{
    static const wxString kName("Name"), kAddress("Address"), kPort("Port");
    TWdEntry e;
    e.name = ReadVerbatim(config, kName, "New WD").utf8_string();  // ParseSettings let nothing beyond Unicode in
    e.address = ReadVerbatim(config, kAddress, "0.0.0.0").utf8_string();
    wxString text;
    int32_t number = 0;
    config.Read(kPort, &text, "0");
    e.port = ParseSigned32(text, number) ? static_cast<uint32_t>(number) : WD_PORT_UNSET;
    return e;
}

// The values of one list entry, under `entries` in its group at `group`
// ("/Watchdog12"), which `at` enters. Values the file holds as they are stay
// as they are: their lines are not written again. Once one value is written,
// all of the entry's are read back: in a group that gives a key twice, once
// marked immutable, writing another key can change which of the two the
// reader finds.
bool StoreListEntry(wxFileConfig& config, TGroupPath& at, const wxString& group, const wxString (&entries)[3],
                    const wxString (&values)[3], TStoredValues& stored)
{
    at.EnterGroup(group);
    bool held[3];
    bool allHeld = true;
    const bool expanding = config.IsExpandingEnvVars();
    config.SetExpandEnvVars(false);
    wxString text;
    for (size_t n = 0; n < 3; ++n) {
        held[n] = config.Read(entries[n], &text) && text == values[n];
        allHeld &= held[n];
    }
    config.SetExpandEnvVars(expanding);
    if (allHeld)
        return true;
    bool ok = true;
    for (size_t n = 0; n < 3; ++n) {
        const wxString key = group.Mid(1) + "/" + entries[n];
        stored.values.emplace_back(key, values[n]);
        if (!held[n] && !config.Write(entries[n], values[n])) {
            if (stored.refused.empty())
                stored.refused = std::string(key.utf8_str());
            ok = false;
        }
    }
    return ok;
}

}  // namespace

TListRead ReadListEntries(wxFileConfig& config)
{
    TListRead read;
    config.SetPath("/");
    wxString text;
    config.Read("Watchdogs/Count", &text, "0");
    read.listedBeyondLimit = CountBeyondLimit(text);
    int32_t count = 0;
    // A malformed count reads no watchdog.
    if (!ParseSigned32(text, count))
        count = 0;
    if (!read.listedBeyondLimit.empty())
        count = static_cast<int32_t>(WATCHDOGS_MAX);
    const std::vector<bool> present = PresentGroups(config, count);
    read.entries.reserve(present.size());
    TGroupPath at(config);
    for (size_t n = 0; n < present.size(); ++n) {
        if (!present[n]) {
            read.entries.push_back(TWdEntry{"New WD", "0.0.0.0", 0});
            continue;
        }
        at.EnterGroup(GroupPath(static_cast<unsigned long>(n)));
        read.entries.push_back(ReadEntry(config));
    }
    return read;
}

bool StoreListChanges(wxFileConfig& config, const std::vector<TWdEntry>& before, const std::vector<TWdEntry>& after,
                      TStoredValues& stored)
{
    config.SetPath("/");
    bool ok = true;
    // Written as a signed 32-bit number, the form the loader reads back.
    if (after.size() != before.size())
        ok &= Store(config, "Watchdogs/Count", static_cast<long>(static_cast<int32_t>(after.size())), stored);
    static const wxString kEntries[3] = {"Name", "Address", "Port"};
    TGroupPath at(config);
    for (size_t i = 0; i < after.size(); ++i) {
        if (i < before.size() && after[i] == before[i])
            continue;
        const TWdEntry& e = after[i];
        const wxString values[3] = {TextFromBytes(e.name.c_str()), TextFromBytes(e.address.c_str()),
                                    wxString::FromAscii(std::to_string(e.port).c_str())};
        ok &= StoreListEntry(config, at, GroupPath(static_cast<unsigned long>(i)), kEntries, values, stored);
    }
    return ok;
}

bool ReadWatchdogList(const std::string& path, TWdListFile& list, std::string& error)
{
    list = TWdListFile();
    list.path = path;
    std::string bytes;
    if (!ReadSettingsBytes(path, list.exists, bytes, error))
        return false;
    if (!list.exists)
        return true;
    const std::unique_ptr<wxFileConfig> config(ParseSettings(bytes));
    TListRead read = ReadListEntries(*config);
    list.entries = std::move(read.entries);
    if (!read.listedBeyondLimit.empty())
        list.cutShort = ListBeyondLimitText(path, read.listedBeyondLimit) + "; only the first " +
                        std::to_string(WATCHDOGS_MAX) + " were read";
    return true;
}

namespace {

// Why the settings file at `path` cannot be edited where it is; empty when it can.
std::string EditablePathProblem(const std::string& path)
{
    const wxString file = wxString::FromUTF8(path);
    if (!wxFileExists(file) && platform::Exists(path))
        return path + ": not a regular file";
    if (wxFileExists(file) && !platform::CanReadAndWrite(path))
        return path + ": cannot read and write the settings file";
    return std::string();
}

std::string DirectoryOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

TEditResult EditWatchdogList(const std::string& path,
                             const std::function<bool(std::vector<TWdEntry>& entries, std::string& error)>& change,
                             std::string& error)
{
    error = EditablePathProblem(path);
    if (!error.empty() || !MakeUserSettingsDirectory(path, error))
        return TEditResult::Failed;
    const std::string dir = DirectoryOf(path);
    if (!platform::Exists(dir)) {
        error = "the directory " + dir + " of the settings file does not exist";
        return TEditResult::Failed;
    }
    TSettingsLock lock;
    if (!lock.Acquire(path, SETTINGS_LOCK_WAIT, error))
        return TEditResult::Failed;

    TConfig config(wxString::FromUTF8(path), TConfig::TListUse::EntriesOnly);
    if (!config.Readable()) {
        error = config.LastError;
        return TEditResult::Failed;
    }
    if (!config.ListedBeyondLimit.empty()) {
        error = config.ListLimitText() + "; nothing was written";
        return TEditResult::Failed;
    }
    std::vector<TWdEntry> entries = config.List;
    if (!change(entries, error))
        return TEditResult::Refused;
    if (entries == config.List)
        return TEditResult::Unchanged;
    switch (config.SaveList(entries, false)) {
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
