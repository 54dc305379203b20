/*
 * Answers the history command: counts per watchdog and day, read from the event journal and
 * printed as a table, CSV or JSON. RunHistory either passes the whole request to a server or does
 * the work locally: Filter turns the targets into names and address keys, ReadHistory applies
 * them, and HistoryOutput picks the format. Text and Csv both walk the list built by Rows, so they
 * share one order. Gaps in the journal and targets without events are reported through Complain,
 * apart from the history itself, and leave the exit status at exitOk.
 */
#include "HistoryCommand.h"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "Clock.h"
#include "Config.h"
#include "Journal.h"
#include "Output.h"
#include "ServerCommands.h"
#include "StatusFormat.h"
#include "WdTarget.h"

namespace {

// Points into the THistory it was built from, so rows must not outlive that history or a change to
// its watchdogs.
struct TRow {
    const THistoryWatchdog* watchdog;
    size_t period;
};

// Tests the raw milliseconds, not the minutes, so a day with even 1 ms without contact stays in
// the table whatever HistoryMinutes makes of it.
bool Quiet(const THistoryCounts& c)
{
    return c.resets == 0 && c.contactLost == 0 && c.msWithoutContact == 0 && c.triggersStopped == 0;
}

// Day by day, each day's watchdogs in the history's order.
std::vector<TRow> Rows(const THistory& h)
{
    std::vector<TRow> rows;
    // Days form the outer loop, which gives the day-by-day order. Every watchdog must hold an
    // entry in periods for each period, quiet or not, because the renderers index it unchecked.
    for (size_t p = 0; p < h.Periods(); ++p)
        for (const THistoryWatchdog& w : h.watchdogs)
            rows.push_back({&w, p});
    return rows;
}

std::string Text(const THistory& h)
{
    const char* heads[] = {"Day", "Watchdog", "Address", "Resets", "Contact lost", "Min. without contact",
                           "Triggers stopped"};
    std::vector<std::vector<std::string>> table;
    // Sums the values as displayed, with minutes already converted per row, so that each total
    // equals the sum of the column above it.
    uint64_t totals[4] = {};
    size_t quiet = 0;
    for (const TRow& r : Rows(h)) {
        const THistoryCounts& c = r.watchdog->periods[r.period];
        if (Quiet(c)) {
            ++quiet;
            continue;
        }
        const uint64_t values[4] = {c.resets, c.contactLost, HistoryMinutes(c.msWithoutContact), c.triggersStopped};
        std::vector<std::string> cells = {LocalDateText(h.bounds[r.period]), PrintableText(r.watchdog->name),
                                          PrintableText(r.watchdog->address)};
        for (int i = 0; i < 4; ++i) {
            cells.push_back(std::to_string(values[i]));
            totals[i] += values[i];
        }
        table.push_back(std::move(cells));
    }
    std::vector<std::string> total = {"Total", "", ""};
    for (uint64_t t : totals)
        total.push_back(std::to_string(t));

    // The header, every row and the total all widen the columns. Each row must have as many cells
    // as heads, since the cell index is used on widths directly.
    std::vector<size_t> widths;
    for (const char* head : heads)
        widths.push_back(std::string(head).size());
    for (const auto& row : table)
        for (size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    for (size_t i = 0; i < total.size(); ++i)
        widths[i] = std::max(widths[i], total[i].size());

    // The first three columns are padded on the right, the counts from index 3 on the left: "12"
    // under "Resets" (width 6) gets four spaces before it. The std::min keeps the unsigned
    // subtraction from wrapping if a cell were wider than its column.
    auto line = [&widths](const std::vector<std::string>& cells) {
        std::string out;
        for (size_t i = 0; i < cells.size(); ++i) {
            const std::string pad(widths[i] - std::min(widths[i], cells[i].size()), ' ');
            out += i >= 3 ? pad + cells[i] : cells[i] + (i + 1 < cells.size() ? pad : "");
            if (i + 1 < cells.size())
                out += "  ";
        }
        while (!out.empty() && out.back() == ' ')
            out.pop_back();
        return out + "\n";
    };
    std::string out = "History of " + std::to_string(h.Periods()) + (h.Periods() == 1 ? " day" : " days") + ", " +
                      LocalDateText(h.bounds.front()) + " to " + LocalDateText(h.nowMs) + ", from the event journal\n";
    out += line(std::vector<std::string>(std::begin(heads), std::end(heads)));
    for (const auto& row : table)
        out += line(row);
    out += line(total);
    // Quiet counts pairs of watchdog and day, not calendar days: 2 watchdogs over 7 days with 3
    // rows shown give "11 quiet days of 2 watchdogs".
    if (h.watchdogs.empty())
        out += "No watchdog in the journal.\n";
    else if (quiet > 0)
        out += std::to_string(quiet) + " quiet day" + (quiet == 1 ? "" : "s") + " of " +
               std::to_string(h.watchdogs.size()) + (h.watchdogs.size() == 1 ? " watchdog" : " watchdogs") +
               " left out (--format csv or json lists every day).\n";
    return out;
}

// Writes quiet days too and no total row, so a reader gets exactly one record per watchdog and
// day.
std::string Csv(const THistory& h)
{
    std::string out = "watchdog,address,day,resets,contact_lost,minutes_without_contact,triggers_stopped\n";
    for (const TRow& r : Rows(h)) {
        const THistoryCounts& c = r.watchdog->periods[r.period];
        out += CsvField(r.watchdog->name) + "," + CsvField(r.watchdog->address) + "," +
               LocalDateText(h.bounds[r.period]) + "," + std::to_string(c.resets) + "," +
               std::to_string(c.contactLost) + "," + std::to_string(HistoryMinutes(c.msWithoutContact)) + "," +
               std::to_string(c.triggersStopped) + "\n";
    }
    return out;
}

// The names and addresses a TARGET stands for: the text itself as either,
// and the address the settings file gives a name (the journal may hold its
// events under another name, or under a bare HOST:PORT from `watch`).
// `addresses[i]`: the address keys of targets[i]. exitOk, or the exit
// status of a settings file that is not there (usage) or cannot be read.
int Filter(const TGlobalOptions& o, const std::vector<std::string>& targets, THistoryFilter& filter,
           std::vector<std::vector<std::string>>& addresses)
{
    // Without targets the filter stays empty and the settings file is not needed at all.
    if (targets.empty())
        return exitOk;
    TWdListFile list;
    std::string path;
    std::string error;
    if (!SettingsPathFor(o.config, o.executablePath, path, error, !o.config.empty())) {
        Complain(error);
        return exitUsage;
    }
    if (!ReadWatchdogList(path, list, error)) {
        Complain(error);
        return exitFailed;
    }
    for (const std::string& text : targets) {
        // The text's own key goes in first, whether or not it resolves. A failed ResolveTarget is
        // no error here, because the journal may still know a watchdog that the settings file
        // doesn't.
        addresses.push_back({AddressKey(text)});
        TWdTarget target;
        if (ResolveTarget(text, list, target, error) == TTargetError::None)
            addresses.back().push_back(AddressKey(HostPortText(target.host, target.port)));
        filter.names.push_back(text);
        // The filter takes one flat list of addresses, while the grouping per target is kept for
        // RunHistory to tell which target found nothing.
        filter.addresses.insert(filter.addresses.end(), addresses.back().begin(), addresses.back().end());
    }
    return exitOk;
}

}  // namespace

// Any format other than json or csv falls through to the table.
std::string HistoryOutput(const THistory& h, const std::string& format)
{
    if (format == "json")
        return HistoryJsonText(h);
    if (format == "csv")
        return Csv(h);
    return Text(h);
}

// The options write into h when the command line is parsed, so h must outlive the parsing.
void AddHistoryCommand(CLI::App& app, THistoryCommand& h)
{
    h.command = app.add_subcommand(
        "history", "Resets, lost contact and stopped triggers per watchdog and day, from the event journal");
    h.command->add_option("TARGET", h.targets, "Watchdog names or HOST:PORT (default: every one the journal names)")
        ->type_name("");
    // The empty validator description keeps CLI11 from adding the range to the type shown in the
    // help, where the option's text already gives it.
    h.command->add_option("--days", h.days, "Days back, today included (1-" + std::to_string(HISTORY_DAYS_MAX) + ")")
        ->check(CLI::Range(1, HISTORY_DAYS_MAX).description(""))
        ->default_val(7)
        ->type_name("N");
    h.command->add_option("--format", h.format, "text (a table with a total row), csv or json")
        ->check(CLI::IsMember({"text", "csv", "json"}).description(""))
        ->default_val("text")
        ->type_name("text|csv|json");
}

// The null test covers a THistoryCommand that was never passed to AddHistoryCommand.
bool HistoryCommandGiven(const THistoryCommand& h)
{
    return h.command != nullptr && h.command->parsed();
}

int RunHistory(const TGlobalOptions& o, const THistoryCommand& h)
{
    // Targets go to the server as typed; neither the local settings file nor the local journal is
    // read.
    if (!o.server.empty())
        return RunHistoryViaServer(o, h.targets, h.days, h.format);
    THistoryFilter filter;
    std::vector<std::vector<std::string>> addresses;
    // Relies on exitOk being zero: any other status ends the command, after Filter has already
    // complained.
    if (const int status = Filter(o, h.targets, filter, addresses))
        return status;
    const std::string directory = StateDirectory();
    if (directory.empty()) {
        Complain(NoStateDirectoryText("the event journal"));
        return exitFailed;
    }
    // The clock is read once, so the day bounds and the end of the history agree even when
    // midnight passes during the run.
    const int64_t nowMs = UnixMs();
    const THistory history =
        ReadHistory(TJournal(directory).Path(), LocalDayBounds(nowMs, h.days), nowMs, filter);
    for (const std::string& file : history.problems)
        Complain(file + ": cannot be read; its events are missing from the history");
    if (history.damagedLines > 0)
        Complain("skipped " + std::to_string(history.damagedLines) + " damaged line" +
                 (history.damagedLines == 1 ? "" : "s") + " of the journal");
    // INT64_MAX marks a journal without any watcher events. It must be tested before ReachesBack,
    // or the marker could be printed as a time.
    if (history.reachMs == INT64_MAX)
        Complain("the event journal holds no events of watchers yet (" + TJournal(directory).Path() +
                 "); the Overview and `watch` write it");
    else if (!history.ReachesBack())
        Complain("the event journal reaches back to " + LocalTimeText(history.reachMs) + " only, not " +
                 std::to_string(h.days) + (h.days == 1 ? " day" : " days"));
    // A target counts as found by exact name or by one of its address keys, so a watchdog
    // journaled under another name still matches. This needs addresses to run parallel to
    // h.targets, as Filter fills it.
    for (size_t i = 0; i < h.targets.size(); ++i) {
        const std::vector<std::string>& mine = addresses[i];
        const bool found =
            std::any_of(history.watchdogs.begin(), history.watchdogs.end(), [&](const THistoryWatchdog& w) {
                return w.name == h.targets[i] || std::find(mine.begin(), mine.end(), w.address) != mine.end();
            });
        if (!found)
            Complain("no events of \"" + PrintableText(h.targets[i]) + "\" in the journal");
    }
    const std::string out = HistoryOutput(history, h.format);
    Out(out);
    return exitOk;
}
