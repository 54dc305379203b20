/*
 * Edits, imports and exports the watchdog list of a settings file. AddListCommands binds the
 * options of its commands to one shared TListCommands and pairs each command with a Run function,
 * which finds the file through SettingsPath. The commands that write pass a change callback to
 * Edit; the callback alters the entries or refuses with a reason, and Edit turns the outcome into
 * output and an exit status. Import parses its whole source and checks every row before it calls
 * Edit, so a bad row leaves the settings file alone. Export only reads the list.
 */
#include "ListCommands.h"

#include <filesystem>
#include <system_error>

#include <csv.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>
#include <wx/filefn.h>
#include <wx/string.h>

#include "AtomicFile.h"
#include "Config.h"
#include "Output.h"
#include "StatusFormat.h"
#include "Suggest.h"
#include "WdSession.h"
#include "WdTarget.h"
#include "platform/Files.h"

namespace {

// The six commands and what was given to them.
struct TListCommands {
    CLI::App* add = nullptr;
    CLI::App* remove = nullptr;
    CLI::App* rename = nullptr;
    CLI::App* edit = nullptr;
    CLI::App* import = nullptr;
    CLI::App* exportCmd = nullptr;
    CLI::Option* addressOption = nullptr;  // edit --address and --port, to tell
    CLI::Option* port = nullptr;           // whether they were given

    std::string name;      // NAME, OLD
    std::string second;    // HOST:PORT, NEW
    std::string address;   // edit --address
    // Wider than 16 bits, so that 70000 reaches EntryProblem as given and not wrapped to 4464.
    uint32_t portValue = 0;
    std::string file;      // import FILE
    std::string format;    // import/export --format; empty: from FILE's name (import), csv (export)
    std::string output;    // export --output
    bool replace = false;  // import --replace
    bool skipExisting = false;  // import --skip-existing
};

// With this handler dump() puts U+FFFD in place of bytes that are not UTF-8; the library's default
// would throw on such a name.
constexpr nlohmann::ordered_json::error_handler_t kJsonErrors = nlohmann::ordered_json::error_handler_t::replace;
// An import larger than this is not a watchdog list.
constexpr size_t kImportBytesMax = 16 * 1024 * 1024;

// Adds the quotes and escapes nothing; PrintableText, where it is used, is applied before.
std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// The loop variable is unsigned on purpose: where char is signed, the bytes of a UTF-8 letter such
// as C3 A9 would be negative, compare below 0x20 and count as control characters.
bool HasControlCharacter(const std::string& text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

// wxString::FromUTF8 returns an empty string for invalid input, so an empty result from a text
// that is not empty means bad UTF-8. Empty text has to be let through separately, as its result is
// empty too.
bool IsUtf8(const std::string& text)
{
    return text.empty() || !wxString::FromUTF8(text.data(), text.size()).empty();
}

// Why `name` cannot name a watchdog; empty when it can.
std::string NameProblem(const std::string& name)
{
    // Judges the text alone. Whether the name is already taken depends on the list, so the change
    // callbacks of add, rename and import ask that themselves.
    if (name.empty())
        return "the name is empty";
    if (!IsUtf8(name))
        return "the name is not UTF-8 text";
    if (HasControlCharacter(name))
        return "the name contains a control character";
    return std::string();
}

// Why `address` and `port` cannot make an entry: the core's rule, and text
// the list can hold.
std::string EntryProblem(const std::string& address, uint32_t port)
{
    // The text is checked first, so EndpointProblem sees only valid UTF-8 without control
    // characters.
    if (!IsUtf8(address) || HasControlCharacter(address))
        return "address " + Quoted(PrintableText(address)) + " contains a control character or is not UTF-8 text";
    return EndpointProblem(address, port);
}

// "[fe80::1]" as the bare address an entry holds.
std::string BareAddress(const std::string& address)
{
    // The length test also keeps front() and back() from being called on an empty string. "[]"
    // becomes an empty address, which is left for EntryProblem to judge.
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
        return address.substr(1, address.size() - 2);
    return address;
}

// Positions of the entries named `name`.
std::vector<size_t> Named(const std::vector<TWdEntry>& entries, const std::string& name)
{
    // Collects all matches and not just the first, because a list may hold one name several times
    // and FindOne must notice that. The comparison is exact, upper and lower case included.
    std::vector<size_t> found;
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].name == name)
            found.push_back(i);
    return found;
}

// The one entry named `name`, or false with `error`.
bool FindOne(const std::vector<TWdEntry>& entries, const std::string& name, const std::string& path, size_t& at,
             std::string& error)
{
    // `at` is set only on success, and it is an index into the `entries` passed in: it no longer
    // fits once entries before it are added or removed.
    const std::vector<size_t> found = Named(entries, name);
    if (found.empty()) {
        std::vector<std::string> names;
        names.reserve(entries.size());
        for (const TWdEntry& e : entries)
            names.push_back(e.name);
        const std::string closest = DidYouMean(name, names);
        error = "no watchdog named " + Quoted(PrintableText(name)) + " in " + path +
                (closest.empty() ? "" : " (" + closest + ")");
        return false;
    }
    // A name is all these commands have to pick an entry by, so with duplicates a choice could
    // change the wrong watchdog; it is refused instead.
    if (found.size() > 1) {
        error = Quoted(PrintableText(name)) + " names " + std::to_string(found.size()) + " watchdogs in " + path +
                "; rename or remove them in the window";
        return false;
    }
    at = found.front();
    return true;
}

// Runs an edit of the list and reports it: `done` on stdout when written,
// the reason on stderr otherwise.
int Edit(const std::string& path,
         const std::function<bool(std::vector<TWdEntry>& entries, std::string& error)>& change,
         const std::string& done, const std::string& unchanged)
{
    // `done` and `unchanged` are references that are read only after EditWatchdogList has
    // returned, so the change callback may still fill them in. RunImport depends on this: taken by
    // value, `done` would be printed as the empty text it starts as.
    std::string error;
    switch (EditWatchdogList(path, change, error)) {
    case TEditResult::Written:
        Out(done + "\n");
        return exitOk;
    case TEditResult::Unchanged:
        Out(unchanged + "\n");
        return exitOk;
    // A refusal, such as a name already taken, ends with the status of a usage error; Failed
    // leaves the switch and returns exitFailed.
    case TEditResult::Refused:
        Complain(error + "; nothing was written");
        return exitUsage;
    case TEditResult::Failed:
        break;
    }
    Complain(error);
    return exitFailed;
}

// The settings file the list commands write: --config made absolute against
// the working directory, or the window's file. Its existence is each
// command's own question, since add and import create it.
std::string SettingsPath(const TGlobalOptions& o)
{
    std::string path, unused;
    SettingsPathFor(o.config, o.executablePath, path, unused, false);
    return path;
}

// For the commands that need the file to be there already.
bool Exists(const std::string& path)
{
    // Something else in its place is the editor's to refuse: a file it
    // cannot read is no usage error.
    std::error_code failed;
    // The overload with an error code is used because the other one throws when the file system
    // reports an error.
    if (std::filesystem::exists(platform::PathOf(path), failed))
        return true;
    Complain("settings file " + path + " does not exist");
    return false;
}

int RunAdd(const TGlobalOptions& o, const TListCommands& c)
{
    // The name, the HOST:PORT form and the entry rule are settled before the settings file is
    // touched. Only the question whether the name is taken waits for the callback, which has the
    // entries.
    std::string problem = NameProblem(c.name);
    if (!problem.empty()) {
        Complain("add: " + problem);
        return exitUsage;
    }
    TWdEntry entry;
    entry.name = c.name;
    // ParseHostPort is given a 16-bit port, so the value passes through this local before it goes
    // into the entry.
    uint16_t port = 0;
    if (!ParseHostPort(c.second, entry.address, port)) {
        Complain("add: " + Quoted(PrintableText(c.second)) + " is not HOST:PORT ([V6ADDR]:PORT for IPv6): " +
                 HostPortProblem(c.second));
        return exitUsage;
    }
    entry.port = port;
    problem = EntryProblem(entry.address, entry.port);
    if (!problem.empty()) {
        Complain("add: " + problem);
        return exitUsage;
    }
    const std::string path = SettingsPath(o);
    return Edit(
        path,
        [&](std::vector<TWdEntry>& entries, std::string& error) {
            if (!Named(entries, entry.name).empty()) {
                error = "a watchdog named " + Quoted(PrintableText(entry.name)) + " is already in " + path;
                return false;
            }
            // A successful add always makes the list longer, so there is no unchanged outcome to
            // word and the last text given to Edit is empty.
            entries.push_back(entry);
            return true;
        },
        "Added " + Quoted(PrintableText(entry.name)) + " (" + HostPortText(entry.address, entry.port) + ") to " + path, "");
}

// The name is not put through NameProblem: an entry whose name add would refuse today can still be
// removed by that name.
int RunRemove(const TGlobalOptions& o, const TListCommands& c)
{
    const std::string path = SettingsPath(o);
    if (!Exists(path))
        return exitUsage;
    return Edit(
        path,
        [&](std::vector<TWdEntry>& entries, std::string& error) {
            size_t at = 0;
            if (!FindOne(entries, c.name, path, at, error))
                return false;
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(at));
            return true;
        },
        "Removed " + Quoted(PrintableText(c.name)) + " from " + path, "");
}

// Only the new name has to pass NameProblem. The old one is merely looked up, so an entry with a
// name that is no longer accepted can be given a proper one.
int RunRename(const TGlobalOptions& o, const TListCommands& c)
{
    const std::string problem = NameProblem(c.second);
    if (!problem.empty()) {
        Complain("rename: " + problem);
        return exitUsage;
    }
    const std::string path = SettingsPath(o);
    if (!Exists(path))
        return exitUsage;
    return Edit(
        path,
        [&](std::vector<TWdEntry>& entries, std::string& error) {
            size_t at = 0;
            if (!FindOne(entries, c.name, path, at, error))
                return false;
            // Renaming to the same name must get past this test, as the entry would otherwise
            // clash with itself. The list then stays as it was, which the last text given to Edit
            // reports.
            if (c.second != c.name && !Named(entries, c.second).empty()) {
                error = "a watchdog named " + Quoted(PrintableText(c.second)) + " is already in " + path;
                return false;
            }
            entries[at].name = c.second;
            return true;
        },
        "Renamed " + Quoted(PrintableText(c.name)) + " to " + Quoted(PrintableText(c.second)) + " in " + path,
        Quoted(PrintableText(c.name)) + " already has that name; nothing was written");
}

int RunEditCommand(const TGlobalOptions& o, const TListCommands& c)
{
    // Asks the options and not the values, because the defaults, an empty address and port 0, can
    // also be typed by the user. `--port 0` therefore counts as given and goes on to the checks.
    const bool hasAddress = c.addressOption->count() > 0;
    const bool hasPort = c.port->count() > 0;
    if (!hasAddress && !hasPort) {
        Complain("edit: nothing to change; give --address, --port or both");
        return exitUsage;
    }
    const std::string path = SettingsPath(o);
    if (!Exists(path))
        return exitUsage;
    return Edit(
        path,
        [&](std::vector<TWdEntry>& entries, std::string& error) {
            size_t at = 0;
            if (!FindOne(entries, c.name, path, at, error))
                return false;
            // The change is made on a copy, which replaces the entry only after the checks have
            // passed.
            TWdEntry e = entries[at];
            // "[fe80::1]" and "fe80::1" are both taken and stored in the same bare form, as import
            // does.
            if (hasAddress)
                e.address = BareAddress(c.address);
            if (hasPort)
                e.port = c.portValue;
            // Checks the address and port as they will stand together, so with only --port given
            // the stored address is checked again as well.
            const std::string problem = EntryProblem(e.address, e.port);
            if (!problem.empty()) {
                error = "cannot change " + Quoted(PrintableText(c.name)) + ": " + problem;
                return false;
            }
            entries[at] = e;
            return true;
        },
        "Changed " + Quoted(PrintableText(c.name)) + " in " + path,
        Quoted(PrintableText(c.name)) + " already has that address and port; nothing was written");
}

// One watchdog of an import file, with where it stands in the file.
struct TImportRow {
    std::string where;  // "line 4", "entry 3"
    TWdEntry entry;
};

// Parses a CSV watchdog list: the header names the columns name, address and
// port (in any order); fields may be quoted (RFC 4180); CRLF and a UTF-8 BOM
// are taken. False with `error` naming the line.
bool ParseCsv(const std::string& text, std::vector<TImportRow>& rows, std::string& error)
{
    // Filled by the two callbacks below. `records` and `firstLines` grow in step: firstLines[r] is
    // the line on which records[r] begins.
    struct TState {
        std::vector<std::string> fields;
        std::vector<std::vector<std::string>> records;
        std::vector<size_t> firstLines;
        size_t line = 1;         // the line being fed
        size_t lineBreaks = 0;   // inside the fields of the record being read
    } state;
    // libcsv takes plain function pointers, so the callbacks capture nothing and reach the state
    // through `user`.
    auto onField = [](void* data, size_t size, void* user) {
        TState& s = *static_cast<TState*>(user);
        s.fields.emplace_back(static_cast<const char*>(data), size);
        for (char ch : s.fields.back())
            s.lineBreaks += ch == '\n' ? 1 : 0;
    };
    // A record ends on the line being fed; it began as many lines earlier as
    // its quoted fields hold line breaks.
    auto onRecord = [](int, void* user) {
        TState& s = *static_cast<TState*>(user);
        s.records.push_back(std::move(s.fields));
        s.firstLines.push_back(s.line - s.lineBreaks);
        // A moved-from vector is valid but its content is unspecified; clearing it makes sure that
        // the next record starts without fields.
        s.fields.clear();
        s.lineBreaks = 0;
    };

    csv_parser parser;
    // CSV_STRICT makes a misplaced quote an error instead of part of the field, and
    // CSV_STRICT_FINI makes csv_fini fail when the text ends inside a quoted field.
    if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI) != 0) {
        error = "cannot start the CSV parser";
        return false;
    }
    // Left in place, the BOM would become part of the first column's name and the header would not
    // be recognized.
    size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    // Fed a line at a time, so that an error can name its line.
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // The piece includes its line break, so the parser finishes the record while `line` still
        // has the number of that line. The last piece may have no line break.
        end = end == std::string::npos ? text.size() : end + 1;
        // csv_parse returns how many bytes it took; fewer than it was given means that it stopped
        // at an error.
        if (csv_parse(&parser, text.data() + at, end - at, onField, onRecord, &state) != end - at) {
            error = "line " + std::to_string(state.line) + ": " + csv_strerror(csv_error(&parser)) +
                    " (a quote inside a field must be doubled, and a quoted field must end with a quote)";
            csv_free(&parser);
            return false;
        }
        at = end;
        ++state.line;
    }
    // The loop leaves `line` one past the last line fed, but csv_fini may still deliver a last
    // record that has no line break. For two lines without a final break, `line` is 3 here and
    // must go back to 2 for that record.
    --state.line;
    if (csv_fini(&parser, onField, onRecord, &state) != 0 || csv_error(&parser) != CSV_SUCCESS) {
        error = "a quoted field does not end before the end of the file";
        csv_free(&parser);
        return false;
    }
    csv_free(&parser);

    if (state.records.empty()) {
        error = "line 1: no header; the first line must be name,address,port";
        return false;
    }
    std::map<std::string, size_t> column;
    const std::vector<std::string>& header = state.records.front();
    for (size_t i = 0; i < header.size(); ++i)
        column[header[i]] = i;
    // Exactly three fields that include all three names leave no room for a repeated or an extra
    // column, so each column lookup below finds its own field. The names must match exactly:
    // "Name" is not taken.
    if (header.size() != 3 || column.count("name") == 0 || column.count("address") == 0 ||
        column.count("port") == 0) {
        error = "line " + std::to_string(state.firstLines.front()) +
                ": the header must name the columns name, address and port";
        return false;
    }
    // Record 0 is the header. A file with nothing but a header succeeds and gives no rows.
    for (size_t r = 1; r < state.records.size(); ++r) {
        const std::vector<std::string>& f = state.records[r];
        const std::string where = "line " + std::to_string(state.firstLines[r]);
        if (f.size() != 3) {
            error = where + ": " + std::to_string(f.size()) + " fields, not 3 (name,address,port)";
            return false;
        }
        TImportRow row;
        row.where = where;
        row.entry.name = CsvCellText(f[column["name"]]);
        row.entry.address = CsvCellText(f[column["address"]]);
        const std::string& port = f[column["port"]];
        uint32_t value = 0;
        // Five digits keep `value` at 99999 or less. For longer or other text the sum below may
        // wrap, which is defined for unsigned numbers, and it is thrown away because `digits` is
        // false. A port such as 70000 gets through here and is judged by EntryProblem in
        // RunImport.
        bool digits = !port.empty() && port.size() <= 5;
        for (char ch : port) {
            digits = digits && ch >= '0' && ch <= '9';
            value = value * 10 + static_cast<uint32_t>(ch - '0');
        }
        if (!digits) {
            error = where + ": port " + Quoted(PrintableText(port)) + " is not a number of 1-65535";
            return false;
        }
        row.entry.port = value;
        rows.push_back(row);
    }
    return true;
}

// Parses a JSON watchdog list: an array of objects with exactly the keys
// name, address (texts) and port (a number).
bool ParseJson(const std::string& text, std::vector<TImportRow>& rows, std::string& error)
{
    nlohmann::json list;
    try {
        list = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        error = std::string("not JSON: ") + e.what();
        return false;
    }
    if (!list.is_array()) {
        error = "not a list: the file must hold [{\"name\": ..., \"address\": ..., \"port\": ...}, ...]";
        return false;
    }
    for (size_t i = 0; i < list.size(); ++i) {
        const nlohmann::json& item = list[i];
        const std::string where = "entry " + std::to_string(i + 1);
        if (!item.is_object()) {
            error = where + ": not an object";
            return false;
        }
        // Runs before the tests for missing keys, so that a misspelled "adress" is named as such
        // and not reported as a missing address.
        for (auto it = item.begin(); it != item.end(); ++it) {
            if (it.key() != "name" && it.key() != "address" && it.key() != "port") {
                error = where + ": unknown key " + Quoted(PrintableText(it.key())) + " (keys: name, address, port)";
                return false;
            }
        }
        if (!item.contains("name") || !item["name"].is_string()) {
            error = where + ": \"name\" must be a text";
            return false;
        }
        if (!item.contains("address") || !item["address"].is_string()) {
            error = where + ": \"address\" must be a text";
            return false;
        }
        // Text such as "80" and fractions such as 80.0 are refused, as neither is an integer in
        // JSON. The upper limit is that of uint32_t, so the cast below cannot wrap: 4294967376
        // would otherwise turn into port 80. What fits is judged by EntryProblem in RunImport.
        if (!item.contains("port") || !item["port"].is_number_integer() || item["port"].get<int64_t>() < 0 ||
            item["port"].get<int64_t>() > 4294967295LL) {
            error = where + ": \"port\" must be a number of 1-65535";
            return false;
        }
        TImportRow row;
        row.where = where;
        row.entry.name = item["name"].get<std::string>();
        row.entry.address = item["address"].get<std::string>();
        row.entry.port = static_cast<uint32_t>(item["port"].get<int64_t>());
        rows.push_back(row);
    }
    return true;
}

// Changes ASCII letters only, so the result does not depend on the locale and UTF-8 bytes stay as
// they are. That is enough to find the extension of "LIST.CSV".
std::string Lowercase(std::string text)
{
    for (char& ch : text)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    return text;
}

bool EndsWith(const std::string& text, const std::string& end)
{
    // The length is compared first because the subtraction would wrap around for a text shorter
    // than `end`.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The whole of `file` ("-": standard input), at most a byte past the import
// limit. False with the system's reason.
bool ReadImport(const std::string& file, std::string& text, std::string& error)
{
    int e = 0;
    const platform::File fd = file == "-" ? platform::StandardInput() : platform::OpenForReading(file, e);
    if (fd == platform::NO_FILE) {
        error = platform::FileErrorText(e);
        return false;
    }
    char buffer[65536];
    bool ok = true;
    // Stops at the end of the input or with the first read that takes `text` past the limit, which
    // can overshoot by up to one buffer. A result longer than the limit is how RunImport learns
    // that the input is too large.
    while (text.size() <= kImportBytesMax) {
        const ptrdiff_t n = platform::ReadSome(fd, buffer, sizeof buffer, e);
        if (n < 0) {
            error = platform::FileErrorText(e);
            ok = false;
            break;
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    // Standard input was not opened here, so it is left open.
    if (file != "-")
        platform::CloseFile(fd);
    return ok;
}

int RunImport(const TGlobalOptions& o, const TListCommands& c)
{
    std::string format = c.format;
    // Only the end of the name counts, in upper or lower case. The name "-" has no extension, so
    // standard input always needs --format.
    if (format.empty()) {
        const std::string lower = Lowercase(c.file);
        format = EndsWith(lower, ".csv") ? "csv" : EndsWith(lower, ".json") ? "json" : "";
        if (format.empty()) {
            Complain("import: cannot tell the format from the name " + Quoted(c.file) +
                     "; give --format csv or --format json");
            return exitUsage;
        }
    }
    std::string text;
    {
        std::string error;
        if (!ReadImport(c.file, text, error)) {
            Complain("import: cannot read " + (c.file == "-" ? std::string("standard input") : c.file) + ": " +
                     error);
            return exitUsage;
        }
        // ReadImport reports no error for an input that is too large, so the size has to be tested
        // before parsing; the text may have been cut off in the middle of a row.
        if (text.size() > kImportBytesMax) {
            Complain("import: " + c.file + " is larger than " + std::to_string(kImportBytesMax >> 20) +
                     " MiB; that is no watchdog list");
            return exitUsage;
        }
    }
    std::vector<TImportRow> rows;
    std::string error;
    if (!(format == "csv" ? ParseCsv(text, rows, error) : ParseJson(text, rows, error))) {
        Complain("import: " + c.file + ": " + error + "; nothing was written");
        return exitUsage;
    }
    std::map<std::string, std::string> seen;  // name -> where
    for (TImportRow& row : rows) {
        // The brackets go before the checks, so both the checks and the comparison with existing
        // entries see the form that is stored.
        row.entry.address = BareAddress(row.entry.address);
        std::string problem = NameProblem(row.entry.name);
        if (problem.empty())
            problem = EntryProblem(row.entry.address, row.entry.port);
        if (problem.empty() && seen.count(row.entry.name) != 0)
            problem = "the name " + Quoted(PrintableText(row.entry.name)) + " is already on " + seen[row.entry.name];
        if (!problem.empty()) {
            Complain("import: " + c.file + " " + row.where + ": " + problem + "; nothing was written");
            return exitUsage;
        }
        seen[row.entry.name] = row.where;
    }

    const std::string path = SettingsPath(o);
    auto watchdogs = [](size_t n) { return std::to_string(n) + (n == 1 ? " watchdog" : " watchdogs"); };
    // Both texts are passed to Edit by reference and completed by the callback, because the number
    // of added rows depends on what the list already holds.
    std::string done;  // said once the file's list is known
    std::string unchanged = "The list in " + path + " already is as imported; nothing was written";
    std::vector<std::string> skipped;
    const int status = Edit(
        path,
        [&](std::vector<TWdEntry>& entries, std::string& error) {
            // With the list emptied, `names` below stays empty as well, so no row can meet an
            // existing entry and the same loop serves both ways of importing.
            if (c.replace)
                entries.clear();
            std::unordered_map<std::string, size_t> names;  // a lookup per row, not a pass over the list
            // emplace keeps the first position when the list already holds a name twice, so a row
            // is compared with the first of those entries.
            for (size_t i = 0; i < entries.size(); ++i)
                names.emplace(entries[i].name, i);
            // The callback starts its notes afresh, so they belong to this run of it alone.
            skipped.clear();
            size_t added = 0;
            for (const TImportRow& row : rows) {
                const auto there = names.find(row.entry.name);
                if (there != names.end() && c.skipExisting) {
                    const TWdEntry& e = entries[there->second];
                    // A row that equals the existing entry is left out without a note; only a
                    // different address or port is worth telling.
                    if (e.address != row.entry.address || e.port != row.entry.port)
                        skipped.push_back(Quoted(PrintableText(row.entry.name)) + " (" + row.where + ") is in " +
                                          path + " as " + HostPortText(e.address, e.port) + ", not as " +
                                          HostPortText(row.entry.address, row.entry.port) + "; it was left as it is");
                    continue;
                }
                // Without --skip-existing one clash refuses the whole import, including the rows
                // already appended in this loop.
                if (there != names.end()) {
                    error = c.file + " " + row.where + ": a watchdog named " +
                            Quoted(PrintableText(row.entry.name)) + " is already in " + path +
                            " (--skip-existing leaves such rows out)";
                    return false;
                }
                names.emplace(row.entry.name, entries.size());
                entries.push_back(row.entry);
                ++added;
            }
            // A row that was not added can only have been skipped here, as a clash returns at
            // once: 5 rows with 3 added give "2 already there were skipped".
            const std::string rest = rows.size() > added
                                         ? "; " + std::to_string(rows.size() - added) + " already there were skipped"
                                         : "";
            done = (c.replace ? "Replaced the list in " + path + " with " : "Imported ") + watchdogs(added) +
                   " from " + c.file + (c.replace ? "" : " into " + path) + rest;
            if (added == 0)
                unchanged = "Every watchdog of " + c.file + " is already in " + path + "; nothing was written";
            return true;
        },
        done, unchanged);
    // The notes say that entries were left as they are, so they are given only when the edit went
    // through; after an error they would distract from the reason.
    if (status == exitOk)
        for (const std::string& line : skipped)
            Complain("import: skipped " + line);
    return status;
}

int RunExport(const TGlobalOptions& o, const TListCommands& c)
{
    const std::string path = SettingsPath(o);
    // Only a file named with --config must exist. Without it the window's file goes straight to
    // ReadWatchdogList, which decides what its absence means.
    if (!o.config.empty() && !Exists(path))
        return exitUsage;
    TWdListFile list;
    std::string error;
    if (!ReadWatchdogList(path, list, error)) {
        Complain(error);
        return exitFailed;
    }
    if (!list.cutShort.empty()) {
        // An export stands for the whole list wherever it goes.
        Complain(list.cutShort + "; nothing was exported");
        return exitFailed;
    }
    std::string format;
    // Settles the format from --format and the name of the output file, with csv as the default. A
    // failure is reported before anything is written.
    if (!OutputFormat(c.format, c.output, "csv", format, error)) {
        Complain("export: " + error);
        return exitUsage;
    }
    std::string data;
    if (format == "csv") {
        data = "name,address,port\n";
        for (const TWdEntry& e : list.entries)
            data += CsvField(e.name) + "," + CsvField(e.address) + "," + std::to_string(e.port) + "\n";
    } else if (format == "json") {
        nlohmann::ordered_json array = nlohmann::ordered_json::array();
        for (const TWdEntry& e : list.entries)
            array.push_back({{"name", e.name}, {"address", e.address}, {"port", e.port}});
        data = array.dump(2, ' ', false, kJsonErrors) + "\n";
    } else {
        // Only what the exporter can scrape by name: a usable entry whose
        // name is its own.
        std::unordered_map<std::string, size_t> given;  // name -> entries bearing it
        // Counted over the whole list before any entry is written, so that every bearer of a
        // shared name is left out, the first one included.
        for (const TWdEntry& e : list.entries)
            ++given[e.name];
        nlohmann::ordered_json array = nlohmann::ordered_json::array();
        for (const TWdEntry& e : list.entries) {
            std::string problem = EndpointProblem(e.address, e.port);
            if (problem.empty() && given[e.name] > 1)
                problem = "its name is given to several watchdogs";
            if (!problem.empty()) {
                Complain("left out " + Quoted(PrintableText(e.name)) + ": " + problem);
                continue;
            }
            // Prometheus takes label values as strings only, hence the port as text; the plain
            // JSON export keeps it a number, as ParseJson demands.
            array.push_back({{"targets", nlohmann::ordered_json::array({e.name})},
                             {"labels", {{"address", e.address}, {"port", std::to_string(e.port)}}}});
        }
        data = array.dump(2, ' ', false, kJsonErrors) + "\n";
    }
    // Without --output the data goes to stdout, which is why the notes on left-out entries use
    // Complain and do not mix with it.
    if (c.output.empty()) {
        Out(data);
        return exitOk;
    }
    if (!WriteFileAtomically(c.output, data, error)) {
        Complain(error);
        return exitFailed;
    }
    return exitOk;
}

}  // namespace

void AddListCommands(CLI::App& app, TCommandTable& commands)
{
    // The options keep references to the fields of this object and write to them during the parse,
    // after this function has returned. Each closure below holds a share of it, so it lives as
    // long as a command can run.
    auto shared = std::make_shared<TListCommands>();
    TListCommands& c = *shared;
    c.add = app.add_subcommand("add", "Add a watchdog to the settings file (created when missing)");
    c.add->add_option("NAME", c.name, "Name, not yet in the list")->required()->type_name("");
    c.add->add_option("HOST:PORT", c.second, "Address and port of its watchdog server ([V6ADDR]:PORT for IPv6)")
        ->required()
        ->type_name("");

    c.remove = app.add_subcommand("remove", "Remove a watchdog from the settings file");
    c.remove->add_option("NAME", c.name, "Name of the watchdog")->required()->type_name("");

    c.rename = app.add_subcommand("rename", "Give a watchdog of the settings file another name");
    c.rename->add_option("OLD", c.name, "Its name now")->required()->type_name("");
    c.rename->add_option("NEW", c.second, "Its new name, not yet in the list")->required()->type_name("");

    c.edit = app.add_subcommand("edit", "Change a watchdog's address, port or both in the settings file");
    c.edit->add_option("NAME", c.name, "Name of the watchdog")->required()->type_name("");
    c.addressOption = c.edit->add_option("--address", c.address, "Address of its watchdog server")->type_name("A");
    c.port = c.edit->add_option("--port", c.portValue, "Port of its watchdog server (1-65535)")->type_name("P");

    c.import = app.add_subcommand(
        "import", "Add the watchdogs of a CSV or JSON file to the settings file (created when missing)");
    c.import->add_option("FILE", c.file, "File to read; - reads standard input (then give --format)")
        ->required()
        ->type_name("");
    // Writes to the same field as the --format of export, but does not accept prometheus-sd, so
    // RunImport may treat whatever is not csv as JSON.
    c.import
        ->add_option("--format", c.format,
                     "csv (header name,address,port) or json (a list of {\"name\", \"address\", \"port\"}); "
                     "default: from FILE's extension")
        ->check(CLI::IsMember({"csv", "json"}).description(""))
        ->type_name("csv|json");
    // Kept in a variable because --skip-existing has to name it as excluded: with the old list
    // dropped there would be no existing entry to skip.
    CLI::Option* replace =
        c.import->add_flag("--replace", c.replace, "Replace the whole list instead of appending to it");
    c.import
        ->add_flag("--skip-existing", c.skipExisting,
                   "Leave out rows whose name is already in the list (those with another address are said), "
                   "instead of refusing the import")
        ->excludes(replace);

    c.exportCmd = app.add_subcommand("export", "Print the watchdog list as CSV, JSON or a Prometheus file_sd file");
    c.exportCmd
        ->add_option("--format", c.format,
                     "csv and json as import reads them; prometheus-sd: [{\"targets\": [NAME], \"labels\": "
                     "{\"address\", \"port\"}}] for file_sd_configs (default: json for --output FILE.json, else "
                     "csv; a contradicting extension is refused)")
        ->check(CLI::IsMember({"csv", "json", "prometheus-sd"}).description(""))
        ->type_name("csv|json|prometheus-sd");
    c.exportCmd
        ->add_option("--output", c.output,
                     "Write to FILE (atomically: a temporary file renamed into place); FILE.json is JSON, FILE.csv "
                     "CSV unless --format says otherwise")
        ->type_name("FILE");

    // Pairs each command with its function. A new command needs a line here as well as its
    // declaration above, or it would be parsed without anything to run.
    const std::pair<CLI::App*, int (*)(const TGlobalOptions&, const TListCommands&)> runs[] = {
        {c.add, RunAdd},       {c.remove, RunRemove}, {c.rename, RunRename},
        {c.edit, RunEditCommand}, {c.import, RunImport}, {c.exportCmd, RunExport}};
    for (const auto& r : runs) {
        // Copied into a local, so that the closure holds the function pointer itself and nothing
        // that refers to `runs`, which ends with this function.
        const auto run = r.second;
        commands.Add(r.first, [shared, run](const TGlobalOptions& o) { return run(o, *shared); });
    }
}
