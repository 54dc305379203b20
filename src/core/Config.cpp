// The settings file: options and the persisted watchdog list.
#include "Config.h"


#include <cctype>
#include <cerrno>
#include <climits>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <cstring>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <wx/convauto.h>
#include <wx/mstream.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/fileconf.h>
#include <wx/log.h>
#include <wx/arrstr.h>
#include <wx/stdpaths.h>
#include <wx/tokenzr.h>

#include "AtomicFile.h"
#include "DeviceText.h"
#include "SettingsLock.h"
#include "StringStream.h"
#include "WatchdogClass.h"
#include "platform/Files.h"
#include "platform/System.h"

TConfig* Config = nullptr;

namespace {

// Names and addresses are UTF-8; anything else (never written by this
// program) is kept the one way device text is read, not lost.
wxString TextFromBytes(const char* bytes)
{
    return wxString::FromUTF8(DeviceText(bytes));
}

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

// Reads or writes "Group/Entry" keys one group after another with the path
// set once per group. A key with a path moves there and back on every read
// and write, each move a case-insensitive search of the groups: with ten
// thousand watchdogs that was most of the time a load or a save took. The
// path is the root again when this goes.
class TGroupPath {
public:
    explicit TGroupPath(wxFileConfig& config) : config(config) {}
    ~TGroupPath() { config.SetPath("/"); }
    TGroupPath(const TGroupPath&) = delete;
    TGroupPath& operator=(const TGroupPath&) = delete;

    // The entry's name within its group, which is now the path.
    wxString Enter(const wxString& key)
    {
        const size_t slash = key.rfind('/');
        EnterGroup(slash == wxString::npos ? wxString("/") : "/" + key.substr(0, slash));
        return slash == wxString::npos ? key : key.substr(slash + 1);
    }

    // The group at `path` ("/Watchdog12") is now the path.
    void EnterGroup(const wxString& path)
    {
        if (path != current) {
            config.SetPath(path);
            current = path;
        }
    }

private:
    wxFileConfig& config;
    wxString current;
};

}  // namespace

std::string ListBeyondLimitText(const std::string& path, const std::string& listed)
{
    return path + " lists " + listed + " watchdogs, more than the " + std::to_string(WATCHDOGS_MAX) +
           " this program reads";
}

namespace {

// The count as digits when it is a whole number above WATCHDOGS_MAX, also one
// too large for 32 bits (which the loader's parse rejects); empty otherwise.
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

// A path as the system calls take it: the file name encoding here, UTF-8
// for the seam on Windows.
std::string FileNameBytes(const wxString& path)
{
#ifdef _WIN32
    return path.utf8_string();
#else
    return std::string(path.fn_str());
#endif
}

// The user's configuration directory (platform/System.h); empty when there
// is no home.
wxString UserConfigDirectory()
{
    return wxString(platform::UserConfigDirectory().c_str(), *wxConvFileName);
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
    const bool writable = platform::CanWriteDirectory(FileNameBytes(dir));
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
                     std::string& error, bool mustExist)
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
    int e = 0;
    if (mustExist && !platform::Exists(path, e)) {
        error = "settings file " + path +
                (platform::NotFound(e) ? std::string(" does not exist") : ": " + platform::FileErrorText(e));
        return false;
    }
    return true;
}

bool MakeUserSettingsDirectory(const std::string& path, std::string& error)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return true;
    const std::string dir = path.substr(0, slash);
    const wxString base = UserConfigDirectory();
    if (base.empty() || dir != FileNameBytes(base + "/sentrova") || platform::Exists(dir))
        return true;
    // Each missing part from the top down; one made meanwhile by another
    // program is as good.
    for (size_t at = dir.find('/', 1);; at = dir.find('/', at + 1)) {
        const std::string part = at == std::string::npos ? dir : dir.substr(0, at);
        int e = 0;
        if (!platform::MakeDirectory(part, 0700, e)) {
            error = "cannot create the directory " + part + " for the settings file: " + platform::FileErrorText(e);
            return false;
        }
        if (at == std::string::npos)
            return true;
    }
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

// The toolkit's parser logs three trace messages for every line it reads, and
// each is built in full before the trace masks drop it: a third of the time a
// list of 10 000 watchdogs took to read. While a parse runs with no trace mask
// on, the toolkit's own messages are held to the debug level, which drops only
// what the masks would drop; its warnings and errors about the file still go
// out. The level is per component and kept under the log's own lock, so other
// threads logging meanwhile are safe.
class ScopedParserTraceOff {
public:
    ScopedParserTraceOff()
    {
        std::lock_guard<std::mutex> g(lock);
        if (depth++ == 0) {
            lowered = wxLog::GetTraceMasks().empty() && wxLog::GetComponentLevel(kComponent) > wxLOG_Debug;
            if (lowered) {
                saved = wxLog::GetComponentLevel(kComponent);
                wxLog::SetComponentLevel(kComponent, wxLOG_Debug);
            }
        }
    }
    ~ScopedParserTraceOff()
    {
        std::lock_guard<std::mutex> g(lock);
        if (--depth == 0 && lowered)
            wxLog::SetComponentLevel(kComponent, saved);
    }
    ScopedParserTraceOff(const ScopedParserTraceOff&) = delete;
    ScopedParserTraceOff& operator=(const ScopedParserTraceOff&) = delete;

private:
    static constexpr const char* kComponent = "wx";  // every message of the toolkit's own
    // Parses on several threads at once lower the level once, and the last
    // one out restores it.
    static std::mutex lock;
    static int depth;
    static bool lowered;
    static wxLogLevel saved;
};
std::mutex ScopedParserTraceOff::lock;
int ScopedParserTraceOff::depth = 0;
bool ScopedParserTraceOff::lowered = false;
wxLogLevel ScopedParserTraceOff::saved = wxLOG_Max;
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

namespace {

// The settings file's bytes. False with `error` when it exists but cannot be
// read; a missing file is read as absent.
bool ReadSettingsBytes(const std::string& path, bool& exists, std::string& bytes, std::string& error)
{
    exists = false;
    bytes.clear();
    int e = 0;
    const platform::File fd = platform::OpenForReading(path, e);
    if (fd == platform::NO_FILE) {
        if (platform::NotFound(e))
            return true;
        error = path + ": cannot read the settings file: " + platform::FileErrorText(e);
        return false;
    }
    platform::TFileInfo st;
    if (!platform::OpenFileInfo(fd, st, e) || !st.regular) {
        platform::CloseFile(fd);
        error = path + ": not a regular file";
        return false;
    }
    char buffer[65536];
    for (;;) {
        const ptrdiff_t n = platform::ReadSome(fd, buffer, sizeof buffer, e);
        if (n < 0) {
            error = path + ": cannot read the settings file: " + platform::FileErrorText(e);
            platform::CloseFile(fd);
            return false;
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    platform::CloseFile(fd);
    exists = true;
    return true;
}

// Whether `bytes` from `from` on are UTF-8 as the standard has it: no overlong
// form, no surrogate, nothing beyond U+10FFFF, no sequence cut short.
bool IsWellFormedUtf8(const std::string& bytes, size_t from)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    for (size_t i = from; i < n;) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0)
                lo = 0xA0;
            if (c == 0xED)
                hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0)
                lo = 0x90;
            if (c == 0xF4)
                hi = 0x8F;
        } else {
            return false;
        }
        if (i + len > n || p[i + 1] < lo || p[i + 1] > hi)
            return false;
        for (size_t k = 2; k < len; ++k)
            if (p[i + k] < 0x80 || p[i + k] > 0xBF)
                return false;
        i += len;
    }
    return true;
}

// The configuration object over `bytes`. Parsed from memory, so that what was
// compared later is exactly what was parsed.
wxFileConfig* ParseSettings(const std::string& bytes)
{
    // A hand-edited file with an empty key or a repeated group makes the
    // parser assert (and then go on sensibly); the operator must not get a
    // toolkit dialog for that at start-up.
    const ScopedParserAssertFilter filter;
    const ScopedParserTraceOff traceOff;
    // Well-formed UTF-8, what every program here writes, goes to the parser as
    // it is: decoding it and encoding it again gives the same bytes.
    const size_t bom = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    if (IsWellFormedUtf8(bytes, bom)) {
        wxMemoryInputStream in(bytes.data() + bom, bytes.size() - bom);
        return new wxFileConfig(in, wxConvUTF8);
    }
    // The reader takes UTF-8 leniently: some invalid sequences (F4 AF 90 8D)
    // become characters beyond Unicode, which no save can encode again, so the
    // line holding them would vanish from the file. Such a file is not UTF-8,
    // and is read the way any other such file is: as Latin-1.
    wxString text(bytes.data(), wxConvAuto(), bytes.size());
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
        const wxUint32 v = (*it).GetValue();
        if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
            text = wxString(bytes.data(), wxConvISO8859_1, bytes.size());
            break;
        }
    }
    const wxScopedCharBuffer utf8 = text.utf8_str();
    wxMemoryInputStream in(utf8.data(), utf8.length());
    return new wxFileConfig(in, wxConvUTF8);
}

// The file's new bytes, always UTF-8 (the loader takes UTF-8 first).
std::string SettingsText(wxFileConfig& config)
{
    TStringOutputStream out;
    config.Save(out, wxConvUTF8);
    return std::move(out.bytes);
}

// A group name that the reader takes as it stands, one group below the root:
// ASCII letters, digits, '_' and '-' (no path, no escape).
bool IsPlainGroupName(const std::string& name)
{
    if (name.empty())
        return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

// ASCII letters in lower case, whatever the locale; other bytes as they are.
std::string AsciiLower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The lines of settings text `text` on which the reader's values of the
// groups `groups` (plain names, lower case) depend: the lines before the first
// group header, and each header of one of those groups with the lines up to
// the next header. A line of another group changes only that group, so the
// reader gives these groups the same values from `part` as from the whole.
// The reader ignores case in group names; plain names that differ in ASCII
// case folding differ for it too, in any locale. False, and `part` not to be
// used, wherever the text leaves room for doubt: not well-formed UTF-8 (read
// another way), a carriage return or a NUL (where the reader splits or ends
// lines), a line whose first character after spaces and tabs is neither
// printable ASCII nor absent (the reader skips more blanks than these), or a
// header that is not a plain name closed by ']' (a path, an escape, "[]":
// possibly one of the groups under another spelling).
bool SettingsTextOfGroups(const std::string& text, const std::unordered_set<std::string>& groups, std::string& part)
{
    if (text.find('\r') != std::string::npos || text.find('\0') != std::string::npos ||
        !IsWellFormedUtf8(text, 0))
        return false;
    part.clear();
    bool keeping = true;  // the lines before the first header
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        end = end == std::string::npos ? text.size() : end + 1;
        size_t at = begin;
        while (at < end && (text[at] == ' ' || text[at] == '\t'))
            ++at;
        const unsigned char first = at < end ? static_cast<unsigned char>(text[at]) : '\n';
        if (first == '[') {
            const size_t close = text.find(']', at);
            if (close == std::string::npos || close >= end)
                return false;
            const std::string name = text.substr(at + 1, close - at - 1);
            if (!IsPlainGroupName(name))
                return false;
            keeping = groups.count(AsciiLower(name)) > 0;
        } else if (first != '\n' && (first < 0x21 || first > 0x7e)) {
            return false;
        }
        if (keeping)
            part.append(text, begin, end - begin);
        begin = end;
    }
    return true;
}

}  // namespace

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
    : pConfig(nullptr), PeriodicWDInfoRequest(false), PeriodicWDInfoRequestTimer(0), ConnectDelay(0),
      OverviewNotifications(true)
{
    inMemory = true;
    char buffer[4096];
    while (contents.CanRead()) {
        contents.Read(buffer, sizeof buffer);
        const size_t n = contents.LastRead();
        if (n == 0)
            break;
        knownBytes.append(buffer, n);
    }
    knownExists = true;
    pConfig = ParseSettings(knownBytes);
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

    LoadList();
}

namespace {
struct TStoredEntry {
    std::string name;
    std::string address;
    bool hasPort = false;
    uint32_t port = WD_PORT_UNSET;
};
}  // namespace

void TConfig::LoadList()
{
    wxString text;
    int32_t number = 0;
    pConfig->Read("Watchdogs/Count", &text, "0");
    int32_t count = 0;
    ListedBeyondLimit = CountBeyondLimit(text);
    if (Watchdogs == nullptr)
        return;
    // A malformed count loads no watchdog (and a reload then empties the list).
    if (!ParseSigned32(text, count))
        count = 0;
    if (!ListedBeyondLimit.empty())
        count = static_cast<int32_t>(WATCHDOGS_MAX);

    // Which groups the file has: a missing one gives the defaults without
    // being looked for (and made) in the configuration object, so that a
    // count far beyond the groups present costs no search per entry.
    std::vector<bool> present(static_cast<size_t>(std::max(count, 0)), false);
    {
        wxString name;
        long cookie = 0;
        for (bool more = pConfig->GetFirstGroup(name, cookie); more; more = pConfig->GetNextGroup(name, cookie)) {
            const size_t index = WatchdogGroupIndex(name);
            if (index < present.size())
                present[index] = true;
        }
    }
    std::vector<TStoredEntry> stored;
    stored.reserve(present.size());
    {
        static const wxString kName("Name"), kAddress("Address"), kPort("Port");
        TGroupPath at(*pConfig);
        for (int32_t n = 0; n < count; ++n) {
            const unsigned long group = static_cast<unsigned long>(n);
            TStoredEntry e;
            if (!present[group]) {
                e.name = "New WD";
                e.address = "0.0.0.0";
                e.hasPort = true;
                e.port = 0;
                stored.push_back(std::move(e));
                continue;
            }
            at.EnterGroup(GroupPath(group));
            ReadVerbatim(kName, &text, "New WD");
            e.name = text.utf8_string();  // ParseSettings let nothing beyond Unicode in
            ReadVerbatim(kAddress, &text, "0.0.0.0");
            e.address = text.utf8_string();
            pConfig->Read(kPort, &text, "0");
            if (ParseSigned32(text, number)) {
                e.hasPort = true;
                e.port = static_cast<uint32_t>(number);
            }
            stored.push_back(std::move(e));
        }
    }

    // Entries already in the list (a reload) stay, with their status records,
    // as long as they and all before them are unchanged; the rest is replaced.
    std::lock_guard<std::recursive_mutex> lock(Watchdogs->DataLock());
    uint32_t same = 0;
    while (same < Watchdogs->GetCount() && same < stored.size()) {
        const TStoredEntry& e = stored[same];
        const char* name = Watchdogs->GetName(same);
        const char* address = Watchdogs->GetAddress(same);
        if (name == nullptr || e.name != name || address == nullptr ||
            e.address.substr(0, sizeof(WDListItemA::Address) - 1) != address || e.port != Watchdogs->GetPort(same))
            break;
        ++same;
    }
    while (Watchdogs->GetCount() > same)
        Watchdogs->Delete(Watchdogs->GetCount() - 1);
    for (size_t n = same; n < stored.size(); ++n) {
        const TStoredEntry& e = stored[n];
        const int index = Watchdogs->Add(e.name.c_str());
        // -1 from a failed Add is out of range for the setters, as intended.
        const uint32_t at = static_cast<uint32_t>(index);
        Watchdogs->SetAddress(at, e.address.c_str());
        if (e.hasPort)
            Watchdogs->SetPort(at, e.port);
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
    return SaveChecked(what, false) == TSaveResult::Saved;
}

namespace {

// Writes one value and keeps it for the read-back of the text the save makes
// (TakesEffect), which also catches an entry the file marks immutable
// ("!Port=..."): the library keeps the old value there and still reports
// success.
bool Store(wxFileConfig& config, const wxString& key, const wxString& value, TConfig::TStoredValues& stored)
{
    stored.values.emplace_back(key, value);
    if (config.Write(key, value))
        return true;
    if (stored.refused.empty())
        stored.refused = std::string(key.utf8_str());
    return false;
}

// The same for the values of one list entry, under `entries` in its group at
// `group` ("/Watchdog12"), which `at` enters. Values the file holds as they
// are stay as they are: their lines are not written again, and an entry whose
// values are all held has nothing to read back. Adding one watchdog to ten
// thousand writes one. Once one value is written, all of the entry's are read
// back: in a group that gives a key twice, once marked immutable, writing
// another key can change which of the two the reader finds.
bool StoreListEntry(wxFileConfig& config, TGroupPath& at, const wxString& group, const wxString (&entries)[3],
                    const wxString (&values)[3], TConfig::TStoredValues& stored)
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

bool Store(wxFileConfig& config, const wxString& key, long value, TConfig::TStoredValues& stored)
{
    return Store(config, key, wxString::FromAscii(std::to_string(value).c_str()), stored);
}

}  // namespace

std::string TConfig::ListLimitText() const
{
    if (ListedBeyondLimit.empty())
        return std::string();
    return ListBeyondLimitText(inMemory ? std::string("the settings") : FilePath.utf8_string(), ListedBeyondLimit);
}

TSaveResult TConfig::SaveChecked(TDataTypes what, bool overwrite)
{
    stored = TStoredValues();
    if (what == dtWatchdogs && Watchdogs != nullptr) {
        // The groups past the limit were never read: writing the count and
        // the groups read would drop them from the list.
        if (!ListedBeyondLimit.empty()) {
            LastError = ListLimitText() + "; nothing was written";
            return TSaveResult::Failed;
        }
        // Nor is a list written that the next load would cut short.
        const uint32_t count = Watchdogs->GetCount();
        if (count > static_cast<uint32_t>(WATCHDOGS_MAX)) {
            LastError = "a list of " + std::to_string(count) + " watchdogs is more than the " +
                        std::to_string(WATCHDOGS_MAX) + " this program reads; nothing was written";
            return TSaveResult::Failed;
        }
    }
    return Commit(
        [this, what](wxFileConfig& config) {
            bool ok = true;
            if (what == dtOptions) {
                // Written as signed 32-bit numbers, the form the loader reads back.
                ok &= Store(config, "Options/PeriodicWDInfoRequest", PeriodicWDInfoRequest ? 1L : 0L, stored);
                ok &= Store(config, "Options/PeriodicWDInfoRequestTimer",
                            static_cast<long>(static_cast<int32_t>(PeriodicWDInfoRequestTimer)), stored);
                ok &= Store(config, "Options/ConnectDelay", static_cast<long>(static_cast<int32_t>(ConnectDelay.load())),
                            stored);
                if (!OverviewNotifications || config.HasEntry("Options/OverviewNotifications"))
                    ok &= Store(config, "Options/OverviewNotifications", OverviewNotifications ? 1L : 0L, stored);
                if (ReconnectAutomatically || config.HasEntry("Options/ReconnectAutomatically"))
                    ok &= Store(config, "Options/ReconnectAutomatically", ReconnectAutomatically ? 1L : 0L, stored);
            } else if (what == dtWatchdogs && Watchdogs != nullptr) {
                // Held across the whole walk so that the entries read form one list.
                std::lock_guard<std::recursive_mutex> lock(Watchdogs->DataLock());
                const uint32_t count = Watchdogs->GetCount();
                ok &= Store(config, "Watchdogs/Count", static_cast<long>(static_cast<int32_t>(count)), stored);
                static const wxString kEntries[3] = {"Name", "Address", "Port"};
                TGroupPath at(config);
                for (uint32_t i = 0; i < count; ++i) {
                    const wxString values[3] = {TextFromBytes(Watchdogs->GetName(i)),
                                                TextFromBytes(Watchdogs->GetAddress(i)),
                                                wxString::FromAscii(std::to_string(Watchdogs->GetPort(i)).c_str())};
                    ok &= StoreListEntry(config, at, GroupPath(i), kEntries, values, stored);
                }
            }
            return ok;
        },
        overwrite ? TIfChanged::Overwrite : TIfChanged::Refuse, what == dtWatchdogs);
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

TSaveResult TConfig::Commit(const std::function<bool(wxFileConfig&)>& write, TIfChanged ifChanged, bool writesList)
{
    if (pConfig == nullptr) {
        LastError = "no settings object";
        return TSaveResult::Failed;
    }
    if (inMemory) {
        // No file behind it: the values go to pConfig only.
        pConfig->SetPath("/");
        if (write(*pConfig) && TakesEffect(SettingsText(*pConfig)))
            return TSaveResult::Saved;
        LastError = RefusedText("the settings");
        return TSaveResult::Failed;
    }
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
        std::unique_ptr<wxFileConfig> now(ParseSettings(current));
        wxString count;
        now->Read("Watchdogs/Count", &count, "0");
        const std::string beyond = CountBeyondLimit(count);
        if (!beyond.empty()) {
            LastError = ListBeyondLimitText(path, beyond) + "; nothing was written";
            return TSaveResult::Failed;
        }
    }

    pConfig->SetPath("/");
    if (!write(*pConfig)) {
        LastError = RefusedText(path);
        return TSaveResult::Failed;
    }
    std::string text;
    if (changed && ifChanged == TIfChanged::Merge) {
        std::unique_ptr<wxFileConfig> now(ParseSettings(current));
        now->SetPath("/");
        stored = TStoredValues();  // what the merged text must read back
        if (!write(*now)) {
            LastError = RefusedText(path);
            return TSaveResult::Failed;
        }
        text = SettingsText(*now);
    } else {
        text = SettingsText(*pConfig);
    }
    if (!TakesEffect(text)) {
        LastError = RefusedText(path);
        return TSaveResult::Failed;
    }

    // The replaced file keeps its permissions; the one it replaces is kept.
    platform::TFileInfo st;
    int statError = 0;
    if (exists && platform::PathInfo(path, st, statError)) {
        const unsigned mode = st.mode;
        if (!WriteFileAtomically(path + ".bak", current, mode, LastError) ||
            !WriteFileAtomically(path, text, mode, LastError))
            return TSaveResult::Failed;
    } else if (!WriteFileAtomically(path, text, LastError)) {
        return TSaveResult::Failed;
    }
    // After a merge the outside change is still unseen: the next checked
    // save must still find the file changed.
    if (!(changed && ifChanged == TIfChanged::Merge)) {
        knownExists = true;
        knownReadable = true;
        knownBytes = text;
    }
    return TSaveResult::Saved;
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
    // Written into the file as it is now: the window's place is no reason to
    // ask the operator, nor to overwrite what another program wrote.
    return Commit(
               [&g](wxFileConfig& config) {
                   bool ok = true;
                   ok &= config.Write("Overview/X", static_cast<long>(g.x));
                   ok &= config.Write("Overview/Y", static_cast<long>(g.y));
                   ok &= config.Write("Overview/Width", static_cast<long>(g.width));
                   ok &= config.Write("Overview/Height", static_cast<long>(g.height));
                   ok &= config.Write("Overview/Sash", static_cast<long>(g.sash));
                   wxString columns;
                   for (size_t i = 0; i < g.columnWidths.size(); ++i)
                       columns << (i > 0 ? "," : "") << g.columnWidths[i];
                   ok &= config.Write("Overview/Columns", columns);
                   return ok;
               },
               TIfChanged::Merge) == TSaveResult::Saved;
}

int TConfig::LoadHistoryHours(int fallback) const
{
    if (pConfig == nullptr)
        return fallback;
    pConfig->SetPath("/");
    return ReadGeometryValue(pConfig, "HistoryHours", 1, 87840, fallback);
}

bool TConfig::SaveHistoryHours(int hours)
{
    return Commit([hours](wxFileConfig& config) { return config.Write("Overview/HistoryHours", static_cast<long>(hours)); },
                  TIfChanged::Merge) == TSaveResult::Saved;
}
