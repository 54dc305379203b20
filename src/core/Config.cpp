// The settings file's object: the options, the list as entries, and a save
// that never writes over an outside change unseen.
#include "Config.h"

#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <wx/fileconf.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>
#include <wx/stream.h>

#include "AtomicFile.h"
#include "ConnectDelay.h"
#include "SettingsLock.h"
#include "WatchdogClass.h"
#include "platform/Files.h"
#include "WatchState.h"

static_assert(LOST_AFTER_DEFAULT == 2, "TConfig::LostAfter starts at the default");

TConfig* Config = nullptr;

bool ParseSigned32(const wxString& text, int32_t& value)
{
    long parsed = 0;
    if (!text.ToLong(&parsed, 10))
        return false;
    if (parsed < INT32_MIN || parsed > INT32_MAX)
        return false;
    value = static_cast<int32_t>(parsed);
    return true;
}

TConfig::TConfig(wxString fileName)
    : TConfig(FindSettingsLocation(wxStandardPaths::Get().GetExecutablePath(), fileName))
{
}

TConfig::TConfig(wxString fileName, const wxString& executablePath)
{
    Open(executablePath + fileName);
}

TConfig::TConfig(const TSettingsLocation& location)
    : createDirectory(location.userConfig)
{
    Open(location.path);
}

TConfig::TConfig(const wxString& path, TListUse use)
    : listUse(use)
{
    Open(path);
}

void TConfig::Open(const wxString& path)
{
    FilePath = path;
    std::string error;
    knownReadable = ReadSettingsBytes(FileNameBytes(FilePath), knownExists, knownBytes, error);
    if (!knownReadable) {
        // Loaded as empty (every value its default), and never written over
        // unseen: the first save finds it changed.
        knownBytes.clear();
        LastError = error;
    }
    pConfig = ParseSettings(knownBytes);
    Load();
}

TConfig::TConfig(wxInputStream& contents)
{
    inMemory = true;
    TLineScan lines;
    char buffer[4096];
    while (contents.CanRead()) {
        contents.Read(buffer, sizeof buffer);
        const size_t n = contents.LastRead();
        if (n == 0)
            break;
        if (!lines.Take(buffer, n)) {
            knownBytes.clear();
            knownReadable = false;
            LastError = LongLineText("the settings", lines.TooLongLine());
            break;
        }
        knownBytes.append(buffer, n);
    }
    knownExists = true;
    pConfig = ParseSettings(knownBytes);
    Load();
}

std::chrono::milliseconds ConnectTimeFor(const TConfig* settings)
{
    return ConnectDelayTime(settings != nullptr ? settings->ConnectDelay.load() : CONNECT_DELAY_DEFAULT);
}

TConfig::~TConfig()
{
    if (pConfig != nullptr) {
        // A write that failed here was already reported by Save.
        wxLogNull quiet;
        delete pConfig;
        pConfig = nullptr;
    }
}

void TConfig::Load()
{
    if (pConfig == nullptr)
        return;
    LoadOptions();
    LoadList();
}

void TConfig::LoadOptions()
{
    pConfig->SetPath("/");
    wxString text;
    int32_t number = 0;

    pConfig->Read("Options/ConnectDelay", &text, wxString::Format("%u", CONNECT_DELAY_DEFAULT));
    if (ParseSigned32(text, number))
        ConnectDelay = static_cast<uint32_t>(number);

    pConfig->Read("Options/PeriodicWDInfoRequest", &text, "0");
    if (ParseSigned32(text, number))
        PeriodicWDInfoRequest = (number & 1) != 0;

    // The window's timer counts 20 ticks per second of period: it must never be 0.
    PeriodicWDInfoRequestTimer = PERIOD_DEFAULT;
    pConfig->Read("Options/PeriodicWDInfoRequestTimer", &text, "10");
    if (ParseSigned32(text, number) && number >= static_cast<int32_t>(PERIOD_MIN))
        PeriodicWDInfoRequestTimer = number > static_cast<int32_t>(PERIOD_MAX) ? PERIOD_MAX
                                                                               : static_cast<uint32_t>(number);

    pConfig->Read("Options/OverviewNotifications", &text, "1");
    if (ParseSigned32(text, number))
        OverviewNotifications = (number & 1) != 0;

    pConfig->Read("Options/ReconnectAutomatically", &text, "0");
    if (ParseSigned32(text, number))
        ReconnectAutomatically = (number & 1) != 0;

    LostAfter = LOST_AFTER_DEFAULT;
    pConfig->Read("Options/LostAfter", &text, "2");
    if (ParseSigned32(text, number) && number >= 1 && number <= static_cast<int32_t>(LOST_AFTER_MAX))
        LostAfter = static_cast<uint32_t>(number);
}

void TConfig::LoadList()
{
    TListRead read = ReadListEntries(*pConfig);
    ListedBeyondLimit = std::move(read.listedBeyondLimit);
    List = std::move(read.entries);
    // The window's own list takes the entries; one unchanged in its place
    // keeps its status record (a reload).
    if (listUse == TListUse::FillsWatchdogs && Watchdogs != nullptr)
        Watchdogs->Assign(List);
}

bool TConfig::Save(TDataTypes what)
{
    return SaveChecked(what, false) == TSaveResult::Saved;
}

std::string TConfig::ListLimitText() const
{
    if (ListedBeyondLimit.empty())
        return std::string();
    return ListBeyondLimitText(inMemory ? std::string("the settings") : FilePath.utf8_string(), ListedBeyondLimit);
}

bool TConfig::StoreOptions(wxFileConfig& config)
{
    // Written as signed 32-bit numbers, the form the loader reads back.
    bool ok = true;
    ok &= Store(config, "Options/PeriodicWDInfoRequest", PeriodicWDInfoRequest ? 1L : 0L, stored);
    ok &= Store(config, "Options/PeriodicWDInfoRequestTimer",
                static_cast<long>(static_cast<int32_t>(PeriodicWDInfoRequestTimer)), stored);
    ok &= Store(config, "Options/ConnectDelay", static_cast<long>(static_cast<int32_t>(ConnectDelay.load())), stored);
    if (!OverviewNotifications || config.HasEntry("Options/OverviewNotifications"))
        ok &= Store(config, "Options/OverviewNotifications", OverviewNotifications ? 1L : 0L, stored);
    if (ReconnectAutomatically || config.HasEntry("Options/ReconnectAutomatically"))
        ok &= Store(config, "Options/ReconnectAutomatically", ReconnectAutomatically ? 1L : 0L, stored);
    if (LostAfter != LOST_AFTER_DEFAULT || config.HasEntry("Options/LostAfter"))
        ok &= Store(config, "Options/LostAfter", static_cast<long>(LostAfter), stored);
    return ok;
}

TSaveResult TConfig::SaveChecked(TDataTypes what, bool overwrite)
{
    stored = TStoredValues();
    const TIfChanged ifChanged = overwrite ? TIfChanged::Overwrite : TIfChanged::Refuse;
    if (what == dtWatchdogs && listUse == TListUse::FillsWatchdogs && Watchdogs != nullptr) {
        std::vector<TWdEntry> entries;
        for (TWatchdogEntry& e : Watchdogs->Entries())
            entries.push_back(std::move(static_cast<TWdEntry&>(e)));
        return SaveList(entries, overwrite);
    }
    if (what == dtOptions)
        return Commit([this](wxFileConfig& config) { return StoreOptions(config); }, ifChanged);
    // Nothing to write: the file is written out as it stands.
    return Commit([](wxFileConfig&) { return true; }, ifChanged);
}

TSaveResult TConfig::SaveList(const std::vector<TWdEntry>& entries, bool overwrite)
{
    stored = TStoredValues();
    // The groups past the limit were never read: writing the count and the
    // groups read would drop them from the list.
    if (!ListedBeyondLimit.empty()) {
        LastError = ListLimitText() + "; nothing was written";
        return TSaveResult::Failed;
    }
    // Nor is a list written that the next load would cut short.
    if (entries.size() > static_cast<size_t>(WATCHDOGS_MAX)) {
        LastError = "a list of " + std::to_string(entries.size()) + " watchdogs is more than the " +
                    std::to_string(WATCHDOGS_MAX) + " this program reads; nothing was written";
        return TSaveResult::Failed;
    }
    const TSaveResult result =
        Commit([this, &entries](wxFileConfig& config) { return StoreListChanges(config, List, entries, stored); },
               overwrite ? TIfChanged::Overwrite : TIfChanged::Refuse, true);
    if (result == TSaveResult::Saved)
        List = entries;
    return result;
}

bool TConfig::SaveMerged(const std::function<bool(wxFileConfig&)>& write)
{
    stored = TStoredValues();
    return Commit(write, TIfChanged::Merge) == TSaveResult::Saved;
}

bool TConfig::Reload()
{
    if (pConfig == nullptr) {
        LastError = "no settings object";
        return false;
    }
    bool exists = false;
    std::string bytes;
    std::string error;
    if (!ReadSettingsBytes(FileNameBytes(FilePath), exists, bytes, error)) {
        LastError = error;
        return false;
    }
    wxFileConfig* fresh = ParseSettings(bytes);
    delete pConfig;
    pConfig = fresh;
    knownExists = exists;
    knownReadable = true;
    knownBytes = bytes;
    Load();
    return true;
}

std::string TConfig::RefusedText(const std::string& where) const
{
    if (stored.refused.empty())
        return where + ": a value could not be stored";
    return where + ": " + stored.refused +
           " could not be stored (the file marks it immutable with '!', or gives it more than once)";
}

// Whether the new text reads back every value just stored. A key the file
// gives twice is read from its last line but written to its first, so the
// written value would be lost on the next read.
bool TConfig::TakesEffect(const std::string& text)
{
    if (stored.values.empty())
        return true;
    // Only the groups written to are read back, out of the lines they depend
    // on when those can be told for certain: adding one watchdog to ten
    // thousand reads back two groups instead of the whole file.
    std::unordered_set<std::string> groups;
    bool plain = true;
    for (const auto& kv : stored.values) {
        const size_t slash = kv.first.rfind('/');
        const std::string group = slash == wxString::npos ? std::string() : kv.first.substr(0, slash).utf8_string();
        if (!group.empty() && !IsPlainGroupName(group))
            plain = false;
        groups.insert(AsciiLower(group));
    }
    std::string part;
    const bool cut = plain && SettingsTextOfGroups(text, groups, part);
    std::unique_ptr<wxFileConfig> back(ParseSettings(cut ? part : text));
    back->SetExpandEnvVars(false);
    wxString value;
    TGroupPath at(*back);
    for (const auto& kv : stored.values) {
        if (!back->Read(at.Enter(kv.first), &value) || value != kv.second) {
            stored.refused = std::string(kv.first.utf8_str());
            return false;
        }
    }
    return true;
}

TSaveResult TConfig::CommitInMemory(const std::function<bool(wxFileConfig&)>& write)
{
    // No file behind it: the values go to pConfig only.
    pConfig->SetPath("/");
    if (write(*pConfig) && TakesEffect(SettingsFileText(*pConfig)))
        return TSaveResult::Saved;
    LastError = RefusedText("the settings");
    return TSaveResult::Failed;
}

bool TConfig::ComposeText(const std::function<bool(wxFileConfig&)>& write, bool merge, const std::string& current,
                          std::string& text)
{
    pConfig->SetPath("/");
    if (!write(*pConfig))
        return false;
    if (!merge) {
        text = SettingsFileText(*pConfig);
        return true;
    }
    std::unique_ptr<wxFileConfig> now(ParseSettings(current));
    now->SetPath("/");
    stored = TStoredValues();  // what the merged text must read back
    if (!write(*now))
        return false;
    text = SettingsFileText(*now);
    return true;
}

bool TConfig::WriteOut(const std::string& path, bool exists, const std::string& current, const std::string& text)
{
    // The replaced file keeps its permissions; the one it replaces is kept.
    platform::TFileInfo st;
    int statError = 0;
    if (exists && platform::PathInfo(path, st, statError)) {
        const unsigned mode = st.mode;
        return WriteFileAtomically(path + ".bak", current, mode, LastError) &&
               WriteFileAtomically(path, text, mode, LastError);
    }
    return WriteFileAtomically(path, text, LastError);
}

TSaveResult TConfig::Commit(const std::function<bool(wxFileConfig&)>& write, TIfChanged ifChanged, bool writesList)
{
    if (pConfig == nullptr) {
        LastError = "no settings object";
        return TSaveResult::Failed;
    }
    if (inMemory)
        return CommitInMemory(write);
    const std::string path = FileNameBytes(FilePath);
    if (createDirectory) {
        // Private like the rest of the user's configuration directory.
        wxLogNull quiet;
        const wxString dir = wxFileName(FilePath).GetPath();
        if (!wxDirExists(dir))
            wxFileName::Mkdir(dir, 0700, wxPATH_MKDIR_FULL);
    }
    TSettingsLock lock;
    // A caller that holds the lock already (sentrova-cli) gets it at once.
    if (!lock.Acquire(path, SETTINGS_LOCK_WAIT_WINDOW, LastError))
        return TSaveResult::Failed;

    bool exists = false;
    std::string current;
    if (!ReadSettingsBytes(path, exists, current, LastError))
        return TSaveResult::Failed;
    const bool changed = !knownReadable || exists != knownExists || current != knownBytes;
    if (changed && ifChanged == TIfChanged::Refuse) {
        LastError = path + " was changed by another program since it was read";
        return TSaveResult::FileChanged;
    }
    if (changed && writesList) {
        // Nor is a list replaced that this program could not read whole.
        const std::unique_ptr<wxFileConfig> now(ParseSettings(current));
        wxString count;
        now->Read("Watchdogs/Count", &count, "0");
        const std::string beyond = CountBeyondLimit(count);
        if (!beyond.empty()) {
            LastError = ListBeyondLimitText(path, beyond) + "; nothing was written";
            return TSaveResult::Failed;
        }
    }
    const bool merge = changed && ifChanged == TIfChanged::Merge;
    std::string text;
    if (!ComposeText(write, merge, current, text) || !TakesEffect(text)) {
        LastError = RefusedText(path);
        return TSaveResult::Failed;
    }
    if (!WriteOut(path, exists, current, text))
        return TSaveResult::Failed;
    // After a merge the outside change is still unseen: the next checked
    // save must still find the file changed.
    if (!merge) {
        knownExists = true;
        knownReadable = true;
        knownBytes = text;
    }
    return TSaveResult::Saved;
}
