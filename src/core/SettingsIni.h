// The settings file as text: its bytes read whole (or refused), the toolkit's
// INI object over them, its text written back, the lines a group's values
// depend on, and a save's record of what it wrote for the read-back. Used by
// the core's settings units only.
#ifndef SENTROVA_SETTINGSINI_H
#define SENTROVA_SETTINGSINI_H

#include <cstddef>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <wx/string.h>

class wxFileConfig;

// Longest line a settings file may hold, in bytes, its line end not counted.
// A name of a thousand characters fits many times over; a file with a longer
// line is refused whole rather than parsed (the parser holds four bytes per
// character and several copies of a line).
constexpr size_t SETTINGS_LINE_MAX = 65536;

// "PATH: line N is longer than the 65536 bytes a settings line may have".
std::string LongLineText(const std::string& path, size_t line);

// Follows the lines of a text given in parts; the first line too long, if any.
class TLineScan {
public:
    // False once a line is longer than SETTINGS_LINE_MAX; TooLongLine says which.
    bool Take(const char* data, size_t size);
    size_t TooLongLine() const { return tooLong; }

private:
    size_t line = 1;
    size_t length = 0;
    size_t tooLong = 0;
    bool afterReturn = false;  // the last part ended in '\r'
};

// The settings file's bytes. False with `error` when it exists but cannot be
// read, or holds a line longer than SETTINGS_LINE_MAX (read no further); a
// missing file is read as absent.
bool ReadSettingsBytes(const std::string& path, bool& exists, std::string& bytes, std::string& error);

// Whether `bytes` from `from` on are UTF-8 as the standard has it: no overlong
// form, no surrogate, nothing beyond U+10FFFF, no sequence cut short.
bool IsWellFormedUtf8(const std::string& bytes, size_t from);

// The configuration object over `bytes` (owned by the caller).
wxFileConfig* ParseSettings(const std::string& bytes);

// The file's new bytes, always UTF-8 (the loader takes UTF-8 first).
std::string SettingsFileText(wxFileConfig& config);

// A group name that the reader takes as it stands, one group below the root:
// ASCII letters, digits, '_' and '-' (no path, no escape).
bool IsPlainGroupName(const std::string& name);

// ASCII letters in lower case, whatever the locale; other bytes as they are.
std::string AsciiLower(std::string text);

// The lines of `text` on which the reader's values of the groups `groups`
// (plain names, lower case) depend; false where that cannot be told for
// certain (see the definition).
bool SettingsTextOfGroups(const std::string& text, const std::unordered_set<std::string>& groups, std::string& part);

// Text the settings hold as UTF-8; bytes of another encoding (never written
// by this program) are kept the one way device text is read, not lost.
wxString TextFromBytes(const char* bytes);

// Reads or writes "Group/Entry" keys one group after another with the path
// set once per group. A key with a path moves there and back on every read
// and write, each move a case-insensitive search of the groups: with ten
// thousand watchdogs that was most of the time a load or a save took. The
// path is the root again when this goes.
class TGroupPath {
public:
    explicit TGroupPath(wxFileConfig& config) : config(config) {}
    ~TGroupPath();
    TGroupPath(const TGroupPath&) = delete;
    TGroupPath& operator=(const TGroupPath&) = delete;

    // The entry's name within its group, which is now the path.
    wxString Enter(const wxString& key);
    // The group at `path` ("/Watchdog12") is now the path.
    void EnterGroup(const wxString& path);

private:
    wxFileConfig& config;
    wxString current;
};

// What a running save wrote ("Group/Entry", value), and the first key that
// did not take.
struct TStoredValues {
    std::vector<std::pair<wxString, wxString>> values;
    std::string refused;
};

// Writes one value and keeps it for the read-back of the text the save makes,
// which also catches an entry the file marks immutable ("!Port=..."): the
// library keeps the old value there and still reports success.
bool Store(wxFileConfig& config, const wxString& key, const wxString& value, TStoredValues& stored);
bool Store(wxFileConfig& config, const wxString& key, long value, TStoredValues& stored);

#endif
