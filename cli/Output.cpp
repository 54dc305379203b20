/*
 * Builds the texts the command line shows: monitoring check lines, the watchdog list, one-line
 * statuses, settings and CSV fields. Nothing is printed here; the functions return text or JSON
 * and leave the writing to their caller. Both forms of CheckLine end in one body, and names in
 * check lines pass through CheckName so that they cannot start the perfdata early. CsvField and
 * CsvCellText are a pair that share FormulaLike, so a change to that test changes both what is
 * written and what is taken off again.
 */
#include "Output.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "WdFrame.h"
#include "StatusFormat.h"

namespace {

// A name goes before the perfdata separator '|': it must not contain one.
std::string CheckName(const std::string& name)
{
    std::string out = PrintableText(name);
    std::replace(out.begin(), out.end(), '|', '/');
    return out;
}

// A switch's value (1 or 0) as the command line takes it: on or off.
std::string ValueText(uint32_t field, uint32_t value)
{
    if (field == sfBeeping || field == sfStopResets)
        return value == 1 ? "on" : "off";
    return std::to_string(value);
}

}  // namespace

// The plain form is the extended one with a default TCheckLineExtra: no text before the name and
// no window, so the thresholds stand on resets.
std::string CheckLine(TCheckState state, const std::string& name, const TWDGStatus& s,
                      const TThresholdRange& warning, const TThresholdRange& critical)
{
    return CheckLine(state, name, s, warning, critical, TCheckLineExtra());
}

std::string CheckLine(TCheckState state, const std::string& name, const TWDGStatus& s,
                      const TThresholdRange& warning, const TThresholdRange& critical, const TCheckLineExtra& x)
{
    // Gives the ";W;C" tail of a perfdata value, or nothing when neither range is set. With
    // warning 1 and critical 5 it is ";1;5". The warning slot is written even when only the
    // critical range is set, because perfdata tells the two apart by position alone.
    auto thresholds = [&] {
        std::string t;
        if (warning.set || critical.set)
            t += ";" + warning.text;
        if (critical.set)
            t += ";" + critical.text;
        return t;
    };
    std::string line = "WATCHDOG ";
    line += CheckStateName(state);
    line += " - ";
    if (!x.before.empty())
        line += CheckName(x.before) + ": ";
    line += CheckName(name) + ": ";
    // The resets within the window come first in the text, since they are what the thresholds were
    // applied to; the total since the device began counting follows below.
    if (x.window) {
        line += std::to_string(x.windowResets) + (x.windowResets == 1 ? " reset" : " resets") + " within " +
                x.windowText + " (" + x.source + (x.note.empty() ? "" : "; " + CheckName(x.note)) + "), ";
    }
    line += "resets " + std::to_string(s.resetsCount) + ", triggers " + std::to_string(s.triggersCount) +
            ", stop resets " + (s.StopResetsOn() ? "on" : "off");
    // From the bar on, the line is perfdata: values separated by blanks, with "c" marking a
    // counter and "s" seconds.
    line += " | resets=" + std::to_string(s.resetsCount) + "c";
    // The thresholds go on one value only: on resets here, or on resets_within at the end when
    // there is a window.
    if (!x.window)
        line += thresholds();
    line += " triggers=" + std::to_string(s.triggersCount) + "c";
    line += " log_entries=" + std::to_string(s.logEntries);
    line += " run_time=" + std::to_string(s.runTime) + "s";
    if (x.window)
        line += " resets_within=" + std::to_string(x.windowResets) + thresholds();
    return line + "\n";
}

std::string CheckDownLine(TCheckState state, const std::string& before, const std::string& name,
                          const std::string& reason)
{
    std::string line = std::string("WATCHDOG ") + CheckStateName(state) + " - ";
    if (!before.empty())
        line += CheckName(before) + ": ";
    if (!name.empty())
        line += CheckName(name) + ": ";
    // The reason goes through CheckName too, so a '|' in it becomes '/' and is not read as the
    // start of perfdata.
    return line + CheckName(reason) + "\n";
}

std::string CheckUnknownLine(const std::string& name, const std::string& reason)
{
    std::string line = "WATCHDOG UNKNOWN - ";
    if (!name.empty())
        line += CheckName(name) + ": ";
    return line + PrintableText(reason) + "\n";
}

std::string WatchdogListText(const TWdListFile& list)
{
    std::string out = "Settings file: " + list.path;
    if (!list.exists)
        out += " (no such file)";
    out += "\n";
    if (list.entries.empty())
        return out + "No watchdogs.\n";

    std::vector<std::vector<std::string>> rows = {{"NAME", "ADDRESS", "PORT"}};
    for (const TWdEntry& e : list.entries)
        rows.push_back({PrintableText(e.name), PrintableText(e.address), std::to_string(e.port)});
    // Only name and address are measured, the header row included. The port is the last column and
    // needs no padding.
    size_t width[2] = {0, 0};
    for (const auto& r : rows)
        for (size_t c = 0; c < 2; ++c)
            width[c] = std::max(width[c], r[c].size());
    for (const auto& r : rows) {
        // The width is the largest size in its column, so the subtraction cannot go below zero;
        // the 2 is the gap between columns.
        out += r[0] + std::string(width[0] - r[0].size() + 2, ' ');
        out += r[1] + std::string(width[1] - r[1].size() + 2, ' ');
        out += r[2] + "\n";
    }
    return out;
}

nlohmann::ordered_json WatchdogListJson(const TWdListFile& list)
{
    nlohmann::ordered_json o;
    o["settings_file"] = list.path;
    o["exists"] = list.exists;
    // Set before the loop so that an empty list still gives [] and not a missing key.
    o["watchdogs"] = nlohmann::ordered_json::array();
    for (const TWdEntry& e : list.entries) {
        nlohmann::ordered_json w;
        w["name"] = e.name;
        w["address"] = e.address;
        w["port"] = e.port;
        o["watchdogs"].push_back(w);
    }
    return o;
}

std::string FieldText(const TSettingField& f)
{
    return std::string(f.key) + ": " + ValueText(f.mask, f.sent);
}

std::string FieldDifferenceText(const TSettingDifference& d)
{
    return std::string(d.key) + ": sent " + ValueText(d.field, d.sent) + ", device has " + ValueText(d.field, d.held);
}

namespace {
// A cell a spreadsheet would run as a formula: one beginning with = + - @
// (or a tab or carriage return before one), after any apostrophes, which is
// how a cell that was neutralised before reads.
bool FormulaLike(const std::string& text)
{
    // The apostrophes are skipped to find the first character that counts. Text that is empty or
    // only apostrophes has none and is no formula.
    const size_t at = text.find_first_not_of('\'');
    return at != std::string::npos && std::strchr("=+-@\t\r", text[at]) != nullptr;
}
}  // namespace

std::string CsvCellText(const std::string& cell)
{
    // Takes off one apostrophe at most, and only where CsvField could have put it: "'=1" gives
    // "=1" and "''=1" gives "'=1", while "'abc" stays as it is.
    return !cell.empty() && cell.front() == '\'' && FormulaLike(cell) ? cell.substr(1) : cell;
}

std::string StatusLineWho(const TWdTarget& t)
{
    const std::string where = HostPortText(t.host, t.port);
    return t.fromList ? PrintableText(t.name) + " (" + PrintableText(where) + ")" : PrintableText(where);
}

std::string StatusLine(const TWdTarget& t, const TWDGStatus& s)
{
    auto onOff = [](bool on) { return on ? "on" : "off"; };
    return StatusLineWho(t) + ": resets " + std::to_string(s.resetsCount) + ", triggers " +
           std::to_string(s.triggersCount) + ", last trigger " + std::to_string(s.lastTriggerTime) +
           " ms, run time " + std::to_string(s.runTime) + " s, trigger time " + std::to_string(s.triggerTime) +
           ", reset time " + std::to_string(s.resetTime) + ", beeping " + onOff(s.BeepingOn()) + ", stop resets " +
           onOff(s.StopResetsOn()) + ", log " + LogEntriesText(s.logEntries) + ", comm port " +
           PrintableText(DeviceText(s.commPort, sizeof s.commPort));
}

bool OutputFormat(const std::string& given, const std::string& output, const std::string& fallback,
                  std::string& format, std::string& error)
{
    std::string lower = output;
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 127 can be.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    auto endsWith = [&](const char* end) {
        const size_t n = std::strlen(end);
        // The name must be longer than the extension, so a file called just ".csv" counts as
        // having none.
        return lower.size() > n && lower.compare(lower.size() - n, n, end) == 0;
    };
    const char* named = endsWith(".csv") ? "csv" : endsWith(".json") ? "json" : nullptr;
    if (given.empty()) {
        format = named != nullptr ? named : fallback;
        return true;
    }
    format = given;
    // prometheus-sd is written as JSON, so it agrees with .json and contradicts .csv.
    const std::string family = given == "prometheus-sd" ? "json" : given;
    if (named != nullptr && family != named) {
        error = "--format " + given + " does not match the extension of " + output + " (" + named +
                "); give --format " + named + " or another file name";
        return false;
    }
    return true;
}

std::string CsvField(const std::string& raw)
{
    // The apostrophe is added before the quoting is decided, so it ends up inside the quotes: =1,2
    // becomes "'=1,2".
    const std::string text = FormulaLike(raw) ? "'" + raw : raw;
    const bool quote = text.find_first_of(",\"\r\n") != std::string::npos ||
                       (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.back() == ' ' ||
                                          text.back() == '\t'));
    if (!quote)
        return text;
    std::string out = "\"";
    for (char ch : text) {
        // A quote inside a quoted field is doubled: a"b becomes "a""b".
        if (ch == '"')
            out += '"';
        out += ch;
    }
    return out + "\"";
}
