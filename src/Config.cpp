// The settings file: options and the persisted watchdog list.
#include "Config.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <wx/convauto.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/fileconf.h>
#include <wx/log.h>
#include <wx/arrstr.h>
#include <wx/stdpaths.h>
#include <wx/tokenzr.h>

#include "DeviceText.h"
#include "WatchdogClass.h"

TConfig* Config = nullptr;

namespace {

// Names and addresses are UTF-8; anything else (never written by this
// program) is kept the one way device text is read, not lost.
wxString TextFromBytes(const char* bytes)
{
    return wxString::FromUTF8(DeviceText(bytes));
}

// A text read from the file as UTF-8. The reader's lenient decoding can yield
// characters beyond Unicode (from bytes such as F4 BE 9B 9B) that cannot be
// encoded again; each becomes U+FFFD instead of failing the conversion.
std::string Utf8Of(const wxString& text)
{
    wxString clean;
    bool replaced = false;
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
        const wxUniChar c = *it;
        const wxUint32 v = c.GetValue();
        const bool valid = v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF);
        if (!valid && !replaced) {
            clean = wxString(text.begin(), it);
            replaced = true;
        }
        if (replaced)
            clean += valid ? c : wxUniChar(0xFFFD);
    }
    return (replaced ? clean : text).utf8_string();
}

wxString GroupKey(unsigned long index, const char* entry)
{
    return wxString::Format("Watchdog%lu/%s", index, entry);
}

}  // namespace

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

namespace {

wxString WithoutTrailingSlashes(wxString path)
{
    while (path.length() > 1 && path.EndsWith("/"))
        path.RemoveLast();
    return path;
}

// $XDG_CONFIG_HOME, or ~/.config when it is unset, empty or relative (the
// base directory rules ignore a relative one). Empty when there is no home.
wxString UserConfigDirectory()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/')
        return WithoutTrailingSlashes(wxString(xdg, *wxConvFileName));
    wxString home;
    const char* env = std::getenv("HOME");
    if (env != nullptr && env[0] == '/') {
        home = wxString(env, *wxConvFileName);
    } else {
        std::vector<char> buffer(16384);
        passwd entry;
        passwd* found = nullptr;
        if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
            found->pw_dir != nullptr && found->pw_dir[0] == '/')
            home = wxString(found->pw_dir, *wxConvFileName);
    }
    if (home.empty())
        return wxString();
    return WithoutTrailingSlashes(home) + "/.config";
}

}  // namespace

bool IsInstalledProgramDirectory(const wxString& directory)
{
    const wxString dir = WithoutTrailingSlashes(directory);
    wxStringTokenizer dirs(SENTROVA_INSTALLED_BINDIRS, ":");
    while (dirs.HasMoreTokens()) {
        if (WithoutTrailingSlashes(dirs.GetNextToken()) == dir)
            return true;
    }
    return false;
}

TSettingsLocation FindSettingsLocation(const wxString& executablePath, const wxString& fileName)
{
    TSettingsLocation location;
    location.path = executablePath + fileName;
    wxString dir = wxFileName(executablePath).GetPath();
    if (dir.empty())
        dir = ".";
    // The directory must take a new file: the save writes a temporary file
    // there and renames it over the settings file.
    const bool writable = access(dir.fn_str(), W_OK | X_OK) == 0;
    if (writable && !IsInstalledProgramDirectory(dir))
        return location;
    const wxString base = UserConfigDirectory();
    if (base.empty())
        return location;
    location.path = base + "/sentrova/sentrova" + fileName;
    location.userConfig = true;
    return location;
}

wxString DefaultSettingsPath(const wxString& executablePath)
{
    return FindSettingsLocation(executablePath, "Settings.ini").path;
}

bool SettingsPathFor(const std::string& option, const std::string& programPath, std::string& path,
                     std::string& error)
{
    if (option.empty()) {
        const size_t slash = programPath.rfind('/');
        const std::string dir = slash == std::string::npos ? std::string(".") : programPath.substr(0, slash);
        path = DefaultSettingsPath(wxString::FromUTF8(dir + "/sentrova")).utf8_string();
        return true;
    }
    std::error_code failed;
    std::filesystem::path absolute = std::filesystem::absolute(option, failed);
    if (failed)
        absolute = option;
    path = absolute.lexically_normal().string();
    if (access(path.c_str(), F_OK) != 0) {
        const int e = errno;
        error = "settings file " + path +
                (e == ENOENT || e == ENOTDIR ? std::string(" does not exist") : ": " + std::string(std::strerror(e)));
        return false;
    }
    return true;
}

TConfig::TConfig(wxString fileName)
    : TConfig(FindSettingsLocation(wxStandardPaths::Get().GetExecutablePath(), fileName))
{
}

namespace {
// Drops the asserts raised inside the settings-file parser while it runs and
// passes every other one on to the handler that was installed before.
class ScopedParserAssertFilter {
public:
    ScopedParserAssertFilter() { previous = wxSetAssertHandler(&Filter); }
    ~ScopedParserAssertFilter() { wxSetAssertHandler(previous); }
    ScopedParserAssertFilter(const ScopedParserAssertFilter&) = delete;
    ScopedParserAssertFilter& operator=(const ScopedParserAssertFilter&) = delete;

private:
    static void Filter(const wxString& file, int line, const wxString& func, const wxString& cond,
                       const wxString& msg)
    {
        if (file.EndsWith("fileconf.cpp"))
            return;
        if (previous)
            previous(file, line, func, cond, msg);
    }
    static wxAssertHandler_t previous;
};
wxAssertHandler_t ScopedParserAssertFilter::previous = nullptr;
}  // namespace

TConfig::TConfig(wxString fileName, const wxString& executablePath)
    : pConfig(nullptr), PeriodicWDInfoRequest(false), PeriodicWDInfoRequestTimer(0), ConnectDelay(0),
      OverviewNotifications(true)
{
    Open(executablePath + fileName);
}

TConfig::TConfig(const TSettingsLocation& location)
    : pConfig(nullptr),
      PeriodicWDInfoRequest(false),
      PeriodicWDInfoRequestTimer(0),
      ConnectDelay(0),
      createDirectory(location.userConfig)
{
    Open(location.path);
}

void TConfig::Open(const wxString& path)
{
    FilePath = path;
    {
        // A hand-edited file with an empty key or a repeated group makes the
        // parser assert (and then go on sensibly); the operator must not get
        // a toolkit dialog for that at start-up.
        const ScopedParserAssertFilter filter;
        pConfig = new wxFileConfig(wxEmptyString, wxEmptyString, FilePath, wxEmptyString, wxCONFIG_USE_LOCAL_FILE,
                                   wxConvAuto());
    }
    Load();
}

TConfig::TConfig(wxInputStream& contents)
    : pConfig(nullptr), PeriodicWDInfoRequest(false), PeriodicWDInfoRequestTimer(0), ConnectDelay(0),
      OverviewNotifications(true)
{
    {
        const ScopedParserAssertFilter filter;
        pConfig = new wxFileConfig(contents, wxConvAuto());
    }
    Load();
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
    pConfig->SetPath("/");

    wxString text;
    int32_t number = 0;

    pConfig->Read("Options/ConnectDelay", &text, "100");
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

    pConfig->Read("Watchdogs/Count", &text, "0");
    int32_t count = 0;
    if (!ParseSigned32(text, count) || Watchdogs == nullptr)
        return;
    if (count > WATCHDOGS_MAX)
        count = static_cast<int32_t>(WATCHDOGS_MAX);

    for (int32_t n = 0; n < count; ++n) {
        const unsigned long group = static_cast<unsigned long>(n);
        ReadVerbatim(GroupKey(group, "Name"), &text, "New WD");
        const int index = Watchdogs->Add(Utf8Of(text).c_str());
        // -1 from a failed Add is out of range for the setters, as intended.
        const uint32_t at = static_cast<uint32_t>(index);

        ReadVerbatim(GroupKey(group, "Address"), &text, "0.0.0.0");
        Watchdogs->SetAddress(at, Utf8Of(text).c_str());

        pConfig->Read(GroupKey(group, "Port"), &text, "0");
        if (ParseSigned32(text, number))
            Watchdogs->SetPort(at, static_cast<uint32_t>(number));
    }
}

// Names and addresses are the operator's text, kept exactly as typed: a
// "$HOME" in them is not a reference (Save does not escape "$", so an expanded
// read would lose it on the next save). Numbers keep the library's expansion.
void TConfig::ReadVerbatim(const wxString& key, wxString* text, const wxString& fallback)
{
    pConfig->SetExpandEnvVars(false);
    pConfig->Read(key, text, fallback);
    pConfig->SetExpandEnvVars(true);
}

bool TConfig::Save(TDataTypes what)
{
    if (pConfig == nullptr)
        return false;
    pConfig->SetPath("/");

    bool ok = true;
    if (what == dtOptions) {
        // Written as signed 32-bit numbers, the form the loader reads back.
        ok &= pConfig->Write("Options/PeriodicWDInfoRequest", PeriodicWDInfoRequest ? 1L : 0L);
        ok &= pConfig->Write("Options/PeriodicWDInfoRequestTimer",
                             static_cast<long>(static_cast<int32_t>(PeriodicWDInfoRequestTimer)));
        ok &= pConfig->Write("Options/ConnectDelay", static_cast<long>(static_cast<int32_t>(ConnectDelay.load())));
        if (!OverviewNotifications || pConfig->HasEntry("Options/OverviewNotifications"))
            ok &= pConfig->Write("Options/OverviewNotifications", OverviewNotifications ? 1L : 0L);
        if (ReconnectAutomatically || pConfig->HasEntry("Options/ReconnectAutomatically"))
            ok &= pConfig->Write("Options/ReconnectAutomatically", ReconnectAutomatically ? 1L : 0L);
    } else if (what == dtWatchdogs && Watchdogs != nullptr) {
        // Held across the whole walk so that the entries read form one list.
        std::lock_guard<std::recursive_mutex> lock(Watchdogs->DataLock());
        const uint32_t count = Watchdogs->GetCount();
        ok &= pConfig->Write("Watchdogs/Count", static_cast<long>(static_cast<int32_t>(count)));
        for (uint32_t i = 0; i < count; ++i) {
            const unsigned long group = i;
            ok &= pConfig->Write(GroupKey(group, "Name"), TextFromBytes(Watchdogs->GetName(i)));
            ok &= pConfig->Write(GroupKey(group, "Address"), TextFromBytes(Watchdogs->GetAddress(i)));
            ok &= pConfig->Write(GroupKey(group, "Port"),
                                 wxString::Format("%lu", static_cast<unsigned long>(Watchdogs->GetPort(i))));
        }
    }

    return ok && Flush();
}

bool TConfig::Flush()
{
    // The caller reports a failed write; the library's own messages would pop
    // up as dialogs.
    wxLogNull quiet;
    if (createDirectory) {
        // Private like the rest of the user's configuration directory.
        const wxString dir = wxFileName(FilePath).GetPath();
        if (!wxDirExists(dir))
            wxFileName::Mkdir(dir, 0700, wxPATH_MKDIR_FULL);
    }
    return pConfig->Flush();
}

namespace {
// A stored size or position is used only when it is plausible.
int ReadGeometryValue(wxFileConfig* config, const char* key, int low, int high, int fallback)
{
    wxString text;
    int32_t number = 0;
    if (config->Read(wxString("Overview/") + key, &text) && ParseSigned32(text, number) && number >= low &&
        number <= high)
        return number;
    return fallback;
}
}  // namespace

TOverviewGeometry TConfig::LoadOverviewGeometry() const
{
    TOverviewGeometry g;
    if (pConfig == nullptr)
        return g;
    pConfig->SetPath("/");
    g.x = ReadGeometryValue(pConfig, "X", -20000, 20000, -1);
    g.y = ReadGeometryValue(pConfig, "Y", -20000, 20000, -1);
    g.width = ReadGeometryValue(pConfig, "Width", 200, 20000, 0);
    g.height = ReadGeometryValue(pConfig, "Height", 150, 20000, 0);
    g.sash = ReadGeometryValue(pConfig, "Sash", 50, 20000, 0);
    wxString columns;
    if (pConfig->Read("Overview/Columns", &columns)) {
        for (const wxString& part : wxSplit(columns, ',', '\0')) {
            int32_t w = 0;
            if (!ParseSigned32(part, w) || w < 0 || w > 5000) {
                g.columnWidths.clear();  // all or nothing: widths belong to their columns
                break;
            }
            g.columnWidths.push_back(w);
        }
    }
    return g;
}

bool TConfig::SaveOverviewGeometry(const TOverviewGeometry& g)
{
    if (pConfig == nullptr)
        return false;
    pConfig->SetPath("/");
    bool ok = true;
    ok &= pConfig->Write("Overview/X", static_cast<long>(g.x));
    ok &= pConfig->Write("Overview/Y", static_cast<long>(g.y));
    ok &= pConfig->Write("Overview/Width", static_cast<long>(g.width));
    ok &= pConfig->Write("Overview/Height", static_cast<long>(g.height));
    ok &= pConfig->Write("Overview/Sash", static_cast<long>(g.sash));
    wxString columns;
    for (size_t i = 0; i < g.columnWidths.size(); ++i)
        columns << (i > 0 ? "," : "") << g.columnWidths[i];
    ok &= pConfig->Write("Overview/Columns", columns);
    return ok && Flush();
}
