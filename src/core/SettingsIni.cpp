// The settings file as text: bytes, UTF-8, the toolkit's INI parser.
#include "SettingsIni.h"

#include <cstddef>
#include <mutex>
#include <string>

#include <wx/convauto.h>
#include <wx/fileconf.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include "DeviceText.h"
#include "StringStream.h"
#include "platform/Files.h"

namespace {
// Drops the asserts raised inside the settings-file parser while it runs and
// passes every other one on to the handler that was installed before.
// Parses on several threads at once install it once, and the last one out
// puts the previous handler back.
class ScopedParserAssertFilter {
public:
    ScopedParserAssertFilter()
    {
        std::lock_guard<std::mutex> g(lock);
        if (depth++ == 0)
            previous = wxSetAssertHandler(&Filter);
    }
    ~ScopedParserAssertFilter()
    {
        std::lock_guard<std::mutex> g(lock);
        if (--depth == 0)
            wxSetAssertHandler(previous);
    }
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
    static std::mutex lock;
    static int depth;
};
wxAssertHandler_t ScopedParserAssertFilter::previous = nullptr;
std::mutex ScopedParserAssertFilter::lock;
int ScopedParserAssertFilter::depth = 0;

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

std::string LongLineText(const std::string& path, size_t line)
{
    return path + ": line " + std::to_string(line) + " is longer than the " + std::to_string(SETTINGS_LINE_MAX) +
           " bytes a settings line may have";
}

bool TLineScan::Take(const char* data, size_t size)
{
    for (size_t i = 0; i < size && tooLong == 0; ++i) {
        const char c = data[i];
        if (c == '\n' || c == '\r') {
            // "\r\n" ends one line; a lone '\r' ends one too.
            if (!(c == '\n' && afterReturn))
                ++line;
            length = 0;
        } else if (++length > SETTINGS_LINE_MAX) {
            tooLong = line;
        }
        afterReturn = c == '\r';
    }
    return tooLong == 0;
}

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
    TLineScan lines;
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
        if (!lines.Take(buffer, static_cast<size_t>(n))) {
            platform::CloseFile(fd);
            bytes.clear();
            error = LongLineText(path, lines.TooLongLine());
            return false;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
    platform::CloseFile(fd);
    exists = true;
    return true;
}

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

// The toolkit makes its conversion objects on first use, unguarded: made
// here once (a function's static is made by one thread, the others wait), so
// that threads reading lists at once never make them twice.
static void ConversionsMade()
{
    static const bool made = [] {
        (void)wxConvUTF8;
        (void)wxConvISO8859_1;
        (void)wxConvLibc;
        return true;
    }();
    (void)made;
}

// The configuration object over `bytes`. Parsed from memory, so that what was
// compared later is exactly what was parsed.
wxFileConfig* ParseSettings(const std::string& bytes)
{
    ConversionsMade();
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

std::string SettingsFileText(wxFileConfig& config)
{
    ConversionsMade();
    TStringOutputStream out;
    config.Save(out, wxConvUTF8);
    return std::move(out.bytes);
}

bool IsPlainGroupName(const std::string& name)
{
    if (name.empty())
        return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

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

wxString TextFromBytes(const char* bytes)
{
    return wxString::FromUTF8(DeviceText(bytes));
}

TGroupPath::~TGroupPath()
{
    config.SetPath("/");
}

wxString TGroupPath::Enter(const wxString& key)
{
    const size_t slash = key.rfind('/');
    EnterGroup(slash == wxString::npos ? wxString("/") : "/" + key.substr(0, slash));
    return slash == wxString::npos ? key : key.substr(slash + 1);
}

void TGroupPath::EnterGroup(const wxString& path)
{
    if (path != current) {
        config.SetPath(path);
        current = path;
    }
}

bool Store(wxFileConfig& config, const wxString& key, const wxString& value, TStoredValues& stored)
{
    stored.values.emplace_back(key, value);
    if (config.Write(key, value))
        return true;
    if (stored.refused.empty())
        stored.refused = std::string(key.utf8_str());
    return false;
}

bool Store(wxFileConfig& config, const wxString& key, long value, TStoredValues& stored)
{
    return Store(config, key, wxString::FromAscii(std::to_string(value).c_str()), stored);
}
