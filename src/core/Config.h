// The settings file: three options and the persisted watchdog list, kept in an
// INI file beside the executable (its full path with the file name appended)
// while that directory is writable, else under the user's configuration
// directory, as an installed program cannot write beside itself.
#ifndef SENTROVA_CONFIG_H
#define SENTROVA_CONFIG_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <wx/string.h>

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
// Most watchdog groups the loader reads, whatever "Watchdogs/Count" claims:
// far above any site, and never billions. A file that lists more is read up
// to here, said so, and never written over (TConfig::ListedBeyondLimit). The
// fuzzing build lowers it, so that inputs reach it without each costing a
// hundred thousand entries.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
constexpr long WATCHDOGS_MAX = 8;
#else
constexpr long WATCHDOGS_MAX = 100000;
#endif

// "PATH lists N watchdogs, more than the 100000 this program reads", N being
// the count as the file gives it (digits).
std::string ListBeyondLimitText(const std::string& path, const std::string& listed);

// Base-10 signed 32-bit parse: leading blanks and a sign are accepted, nothing
// may follow, and the value must fit in 32 bits (long is 64-bit here).
bool ParseSigned32(const wxString& text, int32_t& value);

// Where the settings file named `fileName` of the program at `executablePath`
// lies. Beside the executable (executablePath + fileName) while the
// executable's directory is writable and is not a directory of installed
// programs; otherwise $XDG_CONFIG_HOME/sentrova/sentrova<fileName> (an unset,
// empty or relative XDG_CONFIG_HOME means ~/.config), whose directory the
// first save creates.
struct TSettingsLocation {
    wxString path;
    bool userConfig = false;  // under the user's configuration directory
};
TSettingsLocation FindSettingsLocation(const wxString& executablePath, const wxString& fileName);

// The window's settings file for the `sentrova` executable at
// `executablePath`. Every program that reads the window's settings asks here,
// so that they all follow one rule. Use TConfig("", path) to open it.
wxString DefaultSettingsPath(const wxString& executablePath);

// The settings file a program other than the window reads (UTF-8 paths):
// the file its --config names (`option`), made absolute against the working
// directory, since the toolkit's file config would look for a relative name
// in $HOME; or, with no option, the window's file for the `sentrova` beside
// `programPath`. False with `error` when the named file does not exist (a
// usage error), naming it by its absolute path; with `mustExist` false (a
// command that creates the file), only the path is made.
bool SettingsPathFor(const std::string& option, const std::string& programPath, std::string& path,
                     std::string& error, bool mustExist = true);

// Creates the missing directory of the settings file at `path` (UTF-8) when
// it is the user's own, $XDG_CONFIG_HOME/sentrova (as FindSettingsLocation
// picks it), private (0700) like the rest of the configuration directory,
// with any missing parent. Any other directory is left alone: a --config
// naming a missing one is a mistake to report, not a directory to make.
// False with `error` (the system's reason) when it cannot be made.
bool MakeUserSettingsDirectory(const std::string& path, std::string& error);

// Where the Overview window was and how its columns were, kept in the
// settings file's "Overview" group. Zero or negative values: not stored.
struct TOverviewGeometry {
    int x = -1;
    int y = -1;
    int width = 0;
    int height = 0;
    int sash = 0;  // height of the table above the event pane
    std::vector<int> columnWidths;
};

// The directories whose programs count as installed, whatever their
// permissions (root can write to /usr/bin, but the package manager owns it).
bool IsInstalledProgramDirectory(const wxString& directory);

class TConfig {
public:
    // The program's form: the file named by FindSettingsLocation for the
    // running executable.
    explicit TConfig(wxString fileName);
    // The file at exactly executablePath + fileName, for tests and tools
    // (TConfig("", file) opens the file a --config option names).
    TConfig(wxString fileName, const wxString& executablePath);
    explicit TConfig(const TSettingsLocation& location);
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
    // FilePath + ".bak".
    TSaveResult SaveChecked(TDataTypes what, bool overwrite);
    // Takes the file as it is now: the options, and the watchdog list when
    // `Watchdogs` exists. Entries that are unchanged and in the same place
    // keep their status records. False (LastError) when it cannot be read.
    bool Reload();

    // The Overview window's geometry: read from and written to its own group
    // (written out at once; the other groups stay as they are in the file).
    TOverviewGeometry LoadOverviewGeometry() const;
    bool SaveOverviewGeometry(const TOverviewGeometry& geometry);
    // The range of the Overview's History view in hours, "Overview/HistoryHours"
    // (written out at once like the geometry). `fallback` when unset or not a
    // number in 1-87840.
    int LoadHistoryHours(int fallback) const;
    bool SaveHistoryHours(int hours);

    wxString FilePath;
    wxFileConfig* pConfig;
    bool PeriodicWDInfoRequest;
    uint32_t PeriodicWDInfoRequestTimer;
    std::atomic<uint32_t> ConnectDelay;  // read by the link thread
    // Desktop notifications from the Overview ("Options/OverviewNotifications",
    // on when missing). Saved with the options only once it was switched off or
    // stored before, so an untouched file keeps its three option keys.
    bool OverviewNotifications;
    // Why the last save or reload failed.
    std::string LastError;
    // The count "Watchdogs/Count" gives, in digits, when it is above
    // WATCHDOGS_MAX (empty otherwise): the loader read the first
    // WATCHDOGS_MAX groups only, so a save of the list would drop the rest;
    // it refuses, and the file stays as it is.
    std::string ListedBeyondLimit;
    // ListBeyondLimitText for this file; empty when the whole list was read.
    std::string ListLimitText() const;

    // What the running save wrote, and the first key that did not take.
    struct TStoredValues {
        std::vector<std::pair<wxString, wxString>> values;
        std::string refused;
    };

private:
    std::string RefusedText(const std::string& where) const;
    bool TakesEffect(const std::string& text);
    TStoredValues stored;

public:

    // The main window connects again by itself after a link it did not end
    // ("Options/ReconnectAutomatically", off when missing; saved like the
    // notifications, only once switched on or stored before).
    bool ReconnectAutomatically = false;

private:
    // What to do when the file changed since it was last read or written.
    enum class TIfChanged { Refuse, Overwrite, Merge };

    void Open(const wxString& path);
    void Load();
    void LoadList();
    void ReadVerbatim(const wxString& key, wxString* text, const wxString& fallback);
    // Runs `write` on the configuration object and writes the file out under
    // the settings lock (creating its directory when it is ours to make).
    // Merge: an outside change is kept, and `write` is applied to the file as
    // it is now as well, without counting that as seen.
    // `writesList`: a file changed meanwhile that lists more than
    // WATCHDOGS_MAX is not written over.
    TSaveResult Commit(const std::function<bool(wxFileConfig&)>& write, TIfChanged ifChanged,
                       bool writesList = false);

    bool createDirectory = false;
    // The file as last read or written: whether it existed, its bytes, and
    // whether it could be read at all.
    bool knownExists = false;
    bool inMemory = false;  // made from a stream: no file to lock, check or write
    bool knownReadable = true;
    std::string knownBytes;
};

extern TConfig* Config;

#endif
