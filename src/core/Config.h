// The settings file: the options (the periodic request and its period, the
// connect delay, the Overview's notifications, reconnecting by itself) and the
// persisted watchdog list, for the window and for any program that changes
// options. Where the file lies is SettingsLocation's; its text, SettingsIni's;
// the list's groups, SettingsList's.
#ifndef SENTROVA_CONFIG_H
#define SENTROVA_CONFIG_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <wx/string.h>

#include "SettingsIni.h"
#include "SettingsList.h"
#include "SettingsLocation.h"

class wxFileConfig;
class wxInputStream;

enum TDataTypes { dtOptions = 3, dtWatchdogs = 4 };

// What a save that looks for outside changes found.
enum class TSaveResult {
    Saved,
    FileChanged,  // the file is not as this object read or last wrote it: nothing written
    Failed        // see LastError
};

// Range the loader accepts for the periodic-request period, in seconds.
constexpr uint32_t PERIOD_MIN = 1;
constexpr uint32_t PERIOD_MAX = 600;
constexpr uint32_t PERIOD_DEFAULT = 10;

// Base-10 signed 32-bit parse: leading blanks and a sign are accepted, nothing
// may follow, and the value must fit in 32 bits (long is 64-bit here).
bool ParseSigned32(const wxString& text, int32_t& value);

class TConfig {
public:
    // Whether the list read fills the process's watchdog list `Watchdogs`
    // (the window's program; also where it exists in a test), or is kept in
    // `List` alone (a program that edits the file's list as entries).
    enum class TListUse { FillsWatchdogs, EntriesOnly };

    // The program's form: the file named by FindSettingsLocation for the
    // running executable.
    explicit TConfig(wxString fileName);
    // The file at exactly executablePath + fileName, for tests and tools
    // (TConfig("", file) opens the file a --config option names).
    TConfig(wxString fileName, const wxString& executablePath);
    explicit TConfig(const TSettingsLocation& location);
    // The file at `path`, its list used as `use` says.
    TConfig(const wxString& path, TListUse use);
    // Over settings read from a stream (memory, say) instead of a file. There
    // is no file: Save changes only pConfig, whose own Save writes it out.
    explicit TConfig(wxInputStream& contents);
    ~TConfig();
    TConfig(const TConfig&) = delete;
    TConfig& operator=(const TConfig&) = delete;

    // False when there is no configuration object, a value could not be
    // written, the file could not be written out, or the file changed since
    // this object read or last wrote it (LastError says which). A file under
    // the user's configuration directory gets its directory created first.
    bool Save(TDataTypes what);
    // The window's Save. Under the settings lock (SettingsLock.h) it compares
    // the file's bytes with those this object last read or wrote; when they
    // differ it writes nothing and returns FileChanged, unless `overwrite`.
    // The file is replaced atomically and the one it replaces is kept as
    // FilePath + ".bak". dtWatchdogs writes the entries of `Watchdogs` that
    // differ from `List` (SaveList).
    TSaveResult SaveChecked(TDataTypes what, bool overwrite);
    // Saves `entries` as the list, as SaveChecked does: only the entries that
    // differ from `List` (and the count when it changed) are written, every
    // other line stays byte for byte. `List` is `entries` once saved.
    TSaveResult SaveList(const std::vector<TWdEntry>& entries, bool overwrite);
    // Runs `write` on the configuration object and writes it into the file as
    // it is now, keeping an outside change (which stays unseen for the next
    // checked save): for values that are no reason to ask the operator, such
    // as a window's place.
    bool SaveMerged(const std::function<bool(wxFileConfig&)>& write);
    // Takes the file as it is now: the options and the list (into `Watchdogs`
    // as the constructor did). Entries that are unchanged and in the same
    // place keep their status records. False (LastError) when it cannot be read.
    bool Reload();
    // False when the file exists but could not be read when it was opened
    // (LastError says why): every value is its default, and a save refuses
    // to write over the file unseen.
    bool Readable() const { return knownReadable; }

    wxString FilePath;
    wxFileConfig* pConfig = nullptr;
    bool PeriodicWDInfoRequest = false;
    uint32_t PeriodicWDInfoRequestTimer = 0;
    // Read by the link thread. 0 until the file is read: a key that is
    // missing gives CONNECT_DELAY_DEFAULT, a malformed one keeps what was
    // there, so a first load leaves it 0.
    std::atomic<uint32_t> ConnectDelay{0};
    // Desktop notifications from the Overview ("Options/OverviewNotifications",
    // on when missing). Saved with the options only once it was switched off or
    // stored before, so an untouched file keeps its three option keys.
    bool OverviewNotifications = true;
    // Failed polls in a row after which the Overview (and a service reading
    // this file) says a watchdog lost contact ("Options/LostAfter", 1-100,
    // 2 when missing or out of range). Saved like the notifications.
    uint32_t LostAfter = 2;
    // The main window connects again by itself after a link it did not end
    // ("Options/ReconnectAutomatically", off when missing; saved like the
    // notifications, only once switched on or stored before).
    bool ReconnectAutomatically = false;
    // The watchdog list as the file holds it: as read, or as last saved.
    std::vector<TWdEntry> List;
    // Why the last save or reload failed.
    std::string LastError;
    // The count "Watchdogs/Count" gives, in digits, when it is above
    // WATCHDOGS_MAX (empty otherwise): the loader read the first
    // WATCHDOGS_MAX groups only, so a save of the list would drop the rest;
    // it refuses, and the file stays as it is.
    std::string ListedBeyondLimit;
    // ListBeyondLimitText for this file; empty when the whole list was read.
    std::string ListLimitText() const;

    using TStoredValues = ::TStoredValues;

private:
    // What to do when the file changed since it was last read or written.
    enum class TIfChanged { Refuse, Overwrite, Merge };

    void Open(const wxString& path);
    void Load();
    void LoadOptions();
    void LoadList();
    bool StoreOptions(wxFileConfig& config);
    std::string RefusedText(const std::string& where) const;
    bool TakesEffect(const std::string& text);
    // Runs `write` on the configuration object and writes the file out under
    // the settings lock (creating its directory when it is ours to make).
    // Merge: an outside change is kept, and `write` is applied to the file as
    // it is now as well, without counting that as seen.
    // `writesList`: a file changed meanwhile that lists more than
    // WATCHDOGS_MAX is not written over.
    TSaveResult Commit(const std::function<bool(wxFileConfig&)>& write, TIfChanged ifChanged,
                       bool writesList = false);
    TSaveResult CommitInMemory(const std::function<bool(wxFileConfig&)>& write);
    // The text to write: `write` applied to pConfig, or also to `current`
    // (the file as it is now) when merging a change.
    bool ComposeText(const std::function<bool(wxFileConfig&)>& write, bool merge, const std::string& current,
                     std::string& text);
    bool WriteOut(const std::string& path, bool exists, const std::string& current, const std::string& text);

    TListUse listUse = TListUse::FillsWatchdogs;
    TStoredValues stored;
    bool createDirectory = false;
    // The file as last read or written: whether it existed, its bytes, and
    // whether it could be read at all.
    bool knownExists = false;
    bool inMemory = false;  // made from a stream: no file to lock, check or write
    bool knownReadable = true;
    std::string knownBytes;
};

extern TConfig* Config;

// The time a connection may take by the connection delay of `settings`
// (ConnectDelayTime); without a settings object, by the default delay.
std::chrono::milliseconds ConnectTimeFor(const TConfig* settings);

#endif
