/*
 * Prints the stored lines of the event journal or the audit trail that pass a time and a watchdog
 * filter. RunJournal hands the work to a server when one is given; otherwise it picks the file,
 * and ReadLines parses the lines of each generation, asks a filter callback and returns the kept
 * ones sorted by time. That callback also notes the names and addresses it meets, so that after
 * printing RunJournal can tell a watchdog without matching events from a name nobody has.
 * ParseSince turns the --since text into the lower bound of the filter.
 */
#include "JournalCommand.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <unordered_set>
#include <vector>

#include "ActionLog.h"
#include "Clock.h"
#include "Config.h"
#include "Journal.h"
#include "ServerCommands.h"
#include "StatusFormat.h"
#include "Suggest.h"
#include "Watch.h"
#include "WdTarget.h"
#include "platform/System.h"

namespace {

// Names and addresses kept to suggest from: enough for any site's list.
constexpr size_t kKnownNamesMax = 200000;

// One kept record in both of its printed forms; unixMs is here as the sort key, because RunJournal
// picks between the forms only after sorting.
struct TLine {
    int64_t unixMs;
    std::string stored;  // the line as in the file
    std::string text;    // as printed without --json
};

// Reads exactly `digits` decimal digits at `at` and moves `at` past them. On false `at` stays
// where it was, but `out` may hold a partial value: "2x" read as two digits leaves it at 2.
bool ParseNumberPart(const std::string& s, size_t& at, size_t digits, int& out)
{
    if (at + digits > s.size())
        return false;
    out = 0;
    for (size_t i = 0; i < digits; ++i) {
        const char c = s[at + i];
        if (c < '0' || c > '9')
            return false;
        out = out * 10 + (c - '0');
    }
    at += digits;
    return true;
}

// The finished line goes through PrintableText as a whole, since its parts come from the file; the
// newline is added after that and so stays a real line end.
std::string ActionText(const TActionRecord& r)
{
    std::string sent;
    for (const auto& f : r.sent)
        sent += (sent.empty() ? "" : ", ") + f.first + "=" + std::to_string(f.second);
    std::string result = r.result;
    // Gives for example "RESULT: a sent 1, device has 2; b sent 3, device has 4": each difference
    // ends in a semicolon, and the last one is popped again.
    if (!r.differences.empty()) {
        result += ":";
        for (const TActionDifference& d : r.differences)
            result += " " + d.field + " sent " + std::to_string(d.sent) + ", device has " + std::to_string(d.device) +
                      ";";
        result.pop_back();
    }
    if (!r.reason.empty())
        result += ": " + r.reason;
    if (r.maintenance.Present()) {
        const TMaintenanceNote& m = r.maintenance;
        result += " (maintenance " + m.result;
        if (!m.reason.empty())
            result += ", reason \"" + m.reason + "\"";
        // Zero means that no end was planned; printed, it would read as a date in 1970.
        if (m.plannedEndUnixMs != 0)
            result += ", planned end " + IsoUtcMs(m.plannedEndUnixMs);
        if (!m.endedBy.empty())
            result += ", ended by " + m.endedBy;
        result += ")";
    }
    const std::string who = r.watchdog.empty() ? r.address : r.watchdog + " (" + r.address + ")";
    return PrintableText(IsoUtcMs(r.unixMs) + " " + r.user + "@" + r.host + " " + r.program + " " + r.action + " " +
                         who + (sent.empty() ? "" : " [" + sent + "]") + ": " + result) +
           "\n";
}

// Reads the rotated files, oldest first, and then the current one; skips
// damaged lines with a note on stderr.
template <typename Record, typename Parse, typename Keep, typename Text>
std::vector<TLine> ReadLines(const std::string& path, Parse parse, Keep keep, Text text)
{
    // `keep` is called for every parsed record, also for those it turns down; RunJournal relies on
    // that to collect names.
    std::vector<TLine> lines;
    for (const std::string& file : TLineFile::Generations(path)) {
        size_t damaged = 0;
        for (const std::string& line : TLineFile::ReadAll(file)) {
            // An empty line is passed over without counting as damaged.
            if (line.empty())
                continue;
            Record r;
            if (!parse(line, r)) {
                ++damaged;
                continue;
            }
            if (keep(r))
                lines.push_back({r.unixMs, line, text(r)});
        }
        if (damaged > 0)
            Complain("skipped " + std::to_string(damaged) + " damaged line" + (damaged == 1 ? "" : "s") + " of " +
                     file);
    }
    // Several programs append to one file: their clocks decide the order.
    std::stable_sort(lines.begin(), lines.end(), [](const TLine& a, const TLine& b) { return a.unixMs < b.unixMs; });
    // The sort is stable, so lines with equal times stay in the order they were read, older
    // generations first.
    return lines;
}

}  // namespace

// Tries the relative form first and then reads a date strictly from left to right, with `at` as
// the cursor. `unixMs` is written only on success.
bool ParseSince(const std::string& s, int64_t nowMs, int64_t& unixMs)
{
    // True when the last character is the only one that is no digit: in "15m" the first such
    // character is at 2, the last position. "2026-02-01" has it at 4 and goes on to the date form.
    if (s.size() >= 2 && s.find_first_not_of("0123456789") == s.size() - 1) {
        int64_t unit = 0;
        switch (s.back()) {
        case 's':
            unit = 1000;
            break;
        case 'm':
            unit = 60000;
            break;
        case 'h':
            unit = 3600000;
            break;
        case 'd':
            unit = 86400000;
            break;
        default:
            return false;
        }
        // At most nine digits are left, so neither std::stoll nor the product overflows: 999999999
        // days are about 8.6e16 ms, and an int64_t holds about 9.2e18.
        if (s.size() > 10)
            return false;
        unixMs = nowMs - std::stoll(s.substr(0, s.size() - 1)) * unit;
        return true;
    }
    struct tm t = {};
    size_t at = 0;
    int year, month, day, hour = 0, minute = 0, second = 0;
    if (!ParseNumberPart(s, at, 4, year) || at >= s.size() || s[at++] != '-' || !ParseNumberPart(s, at, 2, month) ||
        at >= s.size() || s[at++] != '-' || !ParseNumberPart(s, at, 2, day))
        return false;
    bool utc = false;
    // A date alone means local midnight. Z is taken only after a time, so "2026-02-01Z" is refused
    // here.
    if (at < s.size()) {
        if (s[at] != ' ' && s[at] != 'T')
            return false;
        ++at;
        if (!ParseNumberPart(s, at, 2, hour) || at >= s.size() || s[at++] != ':' || !ParseNumberPart(s, at, 2, minute))
            return false;
        if (at < s.size() && s[at] == ':') {
            ++at;
            if (!ParseNumberPart(s, at, 2, second))
                return false;
        }
        if (at < s.size() && s[at] == 'Z') {
            utc = true;
            ++at;
        }
        if (at != s.size())
            return false;
    }
    // Checked before the conversion because mktime accepts fields out of range and carries them
    // over: hour 25 would become 01:00 of the next day.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return false;
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // A negative value lets mktime work out whether daylight saving time applied at that local
    // time.
    t.tm_isdst = -1;
    const time_t secs = utc ? platform::FromUtcTime(t) : mktime(&t);
    if (secs == static_cast<time_t>(-1) || t.tm_mday != day)
        return false;  // also 2026-02-30, which mktime would move to March
    unixMs = static_cast<int64_t>(secs) * 1000;
    return true;
}

int RunJournal(const TGlobalOptions& global, const TJournalOptions& o)
{
    if (!global.server.empty())
        return RunJournalViaServer(global, o);
    const int64_t nowMs = UnixMs();
    // Without --since this lowest value lets every record through.
    int64_t sinceMs = INT64_MIN;
    if (!o.since.empty() && !ParseSince(o.since, nowMs, sinceMs)) {
        Complain("--since \"" + o.since +
                 "\": give 30s, 15m, 2h or 7d back from now, or a time as YYYY-MM-DD[ HH:MM[:SS]] (local) or "
                 "YYYY-MM-DDTHH:MM[:SS]Z (UTC)");
        return exitUsage;
    }
    const std::string directory = StateDirectory();
    if (directory.empty()) {
        Complain(NoStateDirectoryText("the journals"));
        return exitFailed;
    }
    // Every name and address the files hold, to tell a watchdog without
    // events from a name that is no watchdog's.
    std::unordered_set<std::string> known;
    bool named = false;  // o.watchdog is one of them
    // Looks at the names before the time, so a watchdog whose events are all older than --since
    // still counts as named. Once it is named nothing more is collected, as no suggestion will be
    // needed.
    auto ours = [&](int64_t unixMs, const std::string& watchdog, const std::string& address) {
        if (!o.watchdog.empty()) {
            named = named || o.watchdog == watchdog || o.watchdog == address;
            if (!named && known.size() < kKnownNamesMax) {
                known.insert(watchdog);
                known.insert(address);
            }
        }
        return unixMs >= sinceMs && (o.watchdog.empty() || o.watchdog == watchdog || o.watchdog == address);
    };
    std::vector<TLine> lines;
    if (o.actions) {
        const TActionLog log(directory);
        lines = ReadLines<TActionRecord>(
            log.Path(), [](const std::string& line, TActionRecord& r) { return TActionLog::FromLine(line, r); },
            [&](const TActionRecord& r) { return ours(r.unixMs, r.watchdog, r.address); }, ActionText);
    } else {
        const TJournal journal(directory);
        lines = ReadLines<TJournalEntry>(
            journal.Path(), [](const std::string& line, TJournalEntry& e) { return TJournal::FromLine(line, e); },
            [&](const TJournalEntry& e) { return ours(e.unixMs, e.watchdog, e.address); }, WatchEventText);
    }
    for (const TLine& line : lines) {
        const std::string out = o.json ? line.stored + "\n" : line.text;
        Out(out);
    }
    // A record that passed the filter would have set `named`, so nothing has been printed when
    // this branch is taken.
    if (!o.watchdog.empty() && !named) {
        // As the commands that take a TARGET: a watchdog of the settings file
        // that has no events yet is no error; a name nobody has is.
        std::string path;
        std::string error;
        TWdListFile list;
        if (SettingsPathFor(global.config, global.executablePath, path, error) &&
            ReadWatchdogList(path, list, error))
            for (const TWdEntry& e : list.entries) {
                if (e.name == o.watchdog || HostPortText(e.address, e.port) == o.watchdog)
                    return exitOk;
                known.insert(e.name);
            }
        // Sorted, so that the candidates do not come in the arbitrary order of the hash set.
        // Records without a name or address have put an empty string among them, which is taken
        // out before the suggestion.
        std::vector<std::string> candidates(known.begin(), known.end());
        std::sort(candidates.begin(), candidates.end());
        candidates.erase(std::remove(candidates.begin(), candidates.end(), std::string()), candidates.end());
        const std::string closest = DidYouMean(o.watchdog, candidates);
        Complain("no watchdog \"" + PrintableText(o.watchdog) + "\" in " +
                 (o.actions ? "the audit trail" : "the event journal") +
                 (path.empty() ? std::string() : " or in " + path) + (closest.empty() ? "" : "; " + closest));
        return exitUsage;
    }
    return exitOk;
}

void AddJournalCommand(CLI::App& app, TCommandTable& commands)
{
    // The options write into *journal when the command line is parsed, after this function has
    // returned; the closure given to commands.Add shares the ownership and keeps it alive.
    auto journal = std::make_shared<TJournalOptions>();
    CLI::App* journalCmd =
        app.add_subcommand("journal", "Print the event journal, or with --actions the audit trail, newest last");
    // Bound to no variable: it asks for the default and exists to be refused together with
    // --actions.
    CLI::Option* events = journalCmd->add_flag("--events", "The events of the Overview and of watch (the default)");
    journalCmd
        ->add_flag("--actions", journal->actions,
                   "The operator actions that changed a device (settings, reset, clear counters, clear log)")
        ->excludes(events);
    journalCmd->add_option("--since", journal->since,
                           "Only from TIME on: 30s, 15m, 2h, 7d back, YYYY-MM-DD[ HH:MM[:SS]] (local) or "
                           "YYYY-MM-DDTHH:MM[:SS]Z")
        ->type_name("TIME");
    journalCmd->add_option("--watchdog", journal->watchdog, "Only this watchdog (its name or HOST:PORT)")
        ->type_name("NAME");
    journalCmd->add_flag("--json", journal->json, "The lines as stored, one JSON object each");
    commands.Add(journalCmd, [journal](const TGlobalOptions& o) { return RunJournal(o, *journal); });
}
