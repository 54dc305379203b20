// The settings file: three options and the persisted watchdog list, kept in an
// INI file whose path is the executable's full path with the file name appended.
#ifndef SENTROVA_CONFIG_H
#define SENTROVA_CONFIG_H

#include <atomic>
#include <cstdint>
#include <vector>

#include <wx/string.h>

class wxFileConfig;

enum TDataTypes { dtOptions = 3, dtWatchdogs = 4 };

// Range the loader accepts for the periodic-request period, in seconds.
constexpr uint32_t PERIOD_MIN = 1;
constexpr uint32_t PERIOD_MAX = 600;
constexpr uint32_t PERIOD_DEFAULT = 10;
// Most watchdog groups the loader reads, whatever "Watchdogs/Count" claims.
constexpr long WATCHDOGS_MAX = 1000;

// Base-10 signed 32-bit parse: leading blanks and a sign are accepted, nothing
// may follow, and the value must fit in 32 bits (long is 64-bit here).
bool ParseSigned32(const wxString& text, int32_t& value);

// The settings file of the program whose executable is `executablePath`:
// that path with "Settings.ini" appended. Every program that reads the
// window's settings asks here, so that they all follow one rule; pass the
// path of the `sentrova` executable. Use TConfig("", path) to open it.
wxString DefaultSettingsPath(const wxString& executablePath);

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

class TConfig {
public:
    // The program's form: the file lies at the executable's path + fileName.
    explicit TConfig(wxString fileName);
    // Same rule with the executable's path given, for tests and tools.
    TConfig(wxString fileName, const wxString& executablePath);
    ~TConfig();
    TConfig(const TConfig&) = delete;
    TConfig& operator=(const TConfig&) = delete;

    // False when there is no configuration object, a value could not be
    // written, or the file could not be written out.
    bool Save(TDataTypes what);

    // The Overview window's geometry: read from and written to its own group
    // (written out at once; the other groups stay as they are in the file).
    TOverviewGeometry LoadOverviewGeometry() const;
    bool SaveOverviewGeometry(const TOverviewGeometry& geometry);

    wxString FilePath;
    wxFileConfig* pConfig;
    bool PeriodicWDInfoRequest;
    uint32_t PeriodicWDInfoRequestTimer;
    std::atomic<uint32_t> ConnectDelay;  // read by the link thread
    // Desktop notifications from the Overview ("Options/OverviewNotifications",
    // on when missing). Saved with the options only once it was switched off or
    // stored before, so an untouched file keeps its three option keys.
    bool OverviewNotifications;

private:
    void Load();
};

extern TConfig* Config;

#endif
