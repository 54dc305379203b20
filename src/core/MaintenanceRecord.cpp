// Maintenances: durations, records, the switch of one watchdog, their lines.
#include "MaintenanceRecord.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "AtomicFile.h"
#include "Duration.h"
#include "platform/Files.h"
#include "platform/System.h"

namespace {

using json = nlohmann::ordered_json;

// A name for a file: letters, digits, '.', '-' and '_' only.
std::string FileSafe(const std::string& text)
{
    std::string out;
    // Works byte by byte: "rack 1/a" becomes "rack_1_a", and a UTF-8 letter becomes one underscore
    // or more. The cast matters because isalnum is undefined for a negative char.
    for (char c : text)
        out += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') ? c : '_';
    return out.empty() ? std::string("_") : out;
}

// Turns the stored cause into the words of the journal line. Anything but the named causes is
// taken for a signal, so "SIGTERM" reads "SIGTERM arrived".
std::string EndCauseText(const std::string& endedBy)
{
    if (endedBy == MAINTENANCE_END_DURATION)
        return "its time is up";
    if (endedBy == MAINTENANCE_END_COMMAND)
        return "the command ended";
    if (endedBy == MAINTENANCE_END_OPERATOR)
        return "ended by the operator";
    if (endedBy == MAINTENANCE_END_CLOSE)
        return "the window closed";
    if (endedBy == MAINTENANCE_END_START_FAILED)
        return "not every watchdog took it";
    return endedBy + " arrived";  // a signal's name
}

}  // namespace

// ---- Durations and times --------------------------------------------------

bool ParseDuration(const std::string& text, int64_t& seconds, std::string& error)
{
    // Static, so the rule and its message with the limit spelled out are built once, at the first
    // call.
    static const TDurationRule maintenance{
        "hms", MAINTENANCE_SECONDS_MAX, "seconds (90) or hours, minutes and seconds (90s, 30m, 2h, 1h30m)",
        "is longer than a maintenance may last (" + DurationText(MAINTENANCE_SECONDS_MAX) +
            "); to stop resets for longer use set --stop-resets on",
        "a maintenance lasts at least 1 s"};
    return ParseDurationText(text, maintenance, seconds, error);
}

// Shows the two largest units and cuts off the rest: 90 gives "1 m 30 s", 5400 gives "1 h 30 m",
// and 3661 gives "1 h 1 m" without its last second. Hours are not turned into days.
std::string DurationText(int64_t seconds)
{
    if (seconds < 0)
        seconds = 0;
    char buf[64];
    if (seconds >= 3600)
        std::snprintf(buf, sizeof buf, "%lld h %lld m", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds % 3600 / 60));
    else if (seconds >= 60)
        std::snprintf(buf, sizeof buf, "%lld m %lld s", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    else
        std::snprintf(buf, sizeof buf, "%lld s", static_cast<long long>(seconds));
    return buf;
}

std::string LocalClockText(int64_t unixMs, int64_t nowUnixMs)
{
    const time_t at = static_cast<time_t>(unixMs / 1000);
    const time_t now = static_cast<time_t>(nowUnixMs / 1000);
    std::tm t{};
    std::tm n{};
    if (!platform::LocalTime(at, t) || !platform::LocalTime(now, n))
        return std::string();
    char buf[32];
    // The day of the year repeats every year, so the year is compared as well. Another day wins
    // over closeness: at 23:58, a time five minutes ahead is shown with its date and without
    // seconds.
    const bool sameDay = t.tm_year == n.tm_year && t.tm_yday == n.tm_yday;
    // Close by, the minute alone is too coarse: "until 14:30" would be over at 14:30:05.
    const bool soon = unixMs - nowUnixMs < 10 * 60 * 1000;
    std::strftime(buf, sizeof buf, !sameDay ? "%Y-%m-%d %H:%M" : soon ? "%H:%M:%S" : "%H:%M", &t);
    return buf;
}

// ---- Records ---------------------------------------------------------------------

std::string TMaintenance::By() const
{
    return user + "@" + host + " (" + program + ")";
}

// Compares the address as text, so it must be written the way the record has it. The pointer goes
// into targets and holds only until that vector changes or the maintenance goes away.
const TMaintenanceTarget* TMaintenance::Find(const std::string& address) const
{
    for (const TMaintenanceTarget& t : targets)
        if (t.address == address)
            return &t;
    return nullptr;
}

std::string MaintenanceToJson(const TMaintenance& m)
{
    json j;
    j["id"] = m.id;
    j["user"] = m.user;
    j["host"] = m.host;
    j["program"] = m.program;
    j["pid"] = m.pid;
    j["boot_id"] = m.bootId;
    j["process_start"] = m.processStart;
    j["reason"] = m.reason;
    j["start"] = IsoUtcMs(m.startUnixMs);
    j["start_unix_ms"] = m.startUnixMs;
    // The text forms of the times are for people reading the file. MaintenanceFromJson takes only
    // the "_unix_ms" members, where 0 stands for no planned end.
    j["planned_end"] = m.plannedEndUnixMs != 0 ? json(IsoUtcMs(m.plannedEndUnixMs)) : json(nullptr);
    j["planned_end_unix_ms"] = m.plannedEndUnixMs;
    j["abandoned"] = m.abandoned;
    json targets = json::array();
    for (const TMaintenanceTarget& t : m.targets)
        targets.push_back({{"watchdog", t.watchdog}, {"address", t.address}, {"found_stopped", t.foundStopped}});
    j["targets"] = targets;
    // Bytes that are not UTF-8 are replaced; by default dump would throw on them, and a stray byte
    // in a name or reason would cost the whole record.
    return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

bool MaintenanceFromJson(const std::string& text, TMaintenance& m)
{
    // The false turns exceptions off: bad text gives a discarded value, and the function returns
    // false with m untouched.
    const json j = json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return false;
    auto str = [](const json& o, const char* key) {
        const auto it = o.find(key);
        return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    // A member that is absent or of another type reads as 0, as str above gives an empty string,
    // so one odd member does not lose the record.
    auto integer = [](const json& o, const char* key) -> int64_t {
        const auto it = o.find(key);
        return it != o.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
    };
    m = TMaintenance();
    m.id = str(j, "id");
    m.user = str(j, "user");
    m.host = str(j, "host");
    m.program = str(j, "program");
    m.pid = integer(j, "pid");
    m.bootId = str(j, "boot_id");
    // Read on its own because it is a full unsigned 64-bit value, which the signed integer helper
    // could not hold in every case. When absent it keeps its default.
    const auto start = j.find("process_start");
    if (start != j.end() && start->is_number_unsigned())
        m.processStart = start->get<uint64_t>();
    m.reason = str(j, "reason");
    m.startUnixMs = integer(j, "start_unix_ms");
    m.plannedEndUnixMs = integer(j, "planned_end_unix_ms");
    const auto abandoned = j.find("abandoned");
    m.abandoned = abandoned != j.end() && abandoned->is_boolean() && abandoned->get<bool>();
    const auto targets = j.find("targets");
    if (targets != j.end() && targets->is_array())
        for (const json& t : *targets) {
            if (!t.is_object() || str(t, "address").empty())
                continue;
            const auto found = t.find("found_stopped");
            m.targets.push_back({str(t, "watchdog"), str(t, "address"),
                                 found != t.end() && found->is_boolean() && found->get<bool>()});
        }
    // A record needs an id, which names its file, and at least one target with an address. On this
    // false, m has already been overwritten.
    return !m.id.empty() && !m.targets.empty();
}

TMaintenance NewMaintenance(const char* program, int64_t nowUnixMs)
{
    TMaintenance m;
    m.user = TActionLog::LoginName();
    m.host = TActionLog::HostName();
    m.program = program;
    m.pid = platform::ProcessId();
    m.bootId = platform::BootId();
    // The start time goes with the process id, because ids are used again: HolderState needs both
    // to tell the holder from a later process with the same number.
    m.processStart = platform::ProcessStartTime(m.pid);
    m.startUnixMs = nowUnixMs;
    // Host, process and millisecond tell the records of different programs apart, for example
    // "build1-4242-1700000000123". The host is made file-safe here, as the id also becomes the
    // file name.
    m.id = FileSafe(m.host) + "-" + std::to_string(m.pid) + "-" + std::to_string(nowUnixMs);
    return m;
}

// Replaces just the fields that HolderState checks. The id stays, so the next Save overwrites the
// same file instead of leaving a second record for the same watchdogs.
void HoldInThisProcess(TMaintenance& m)
{
    m.host = TActionLog::HostName();
    m.pid = platform::ProcessId();
    m.bootId = platform::BootId();
    m.processStart = platform::ProcessStartTime(m.pid);
}

THolderState HolderState(const TMaintenance& m)
{
    // Asked first: a holder that gave up may still be a running process, and the checks below
    // would call it alive.
    if (m.abandoned)
        return THolderState::Gone;
    // Process ids and boot ids mean nothing for another machine, so its holder is neither alive
    // nor gone here. Sweep leaves such records alone.
    if (m.host != TActionLog::HostName())
        return THolderState::Unknown;
    if (m.bootId.empty() || m.bootId != platform::BootId())
        return THolderState::Gone;  // the machine rebooted since
    const uint64_t start = platform::ProcessStartTime(m.pid);
    // A start time of 0 counts as no such process. A different one means that the id now belongs
    // to another process, so the holder is gone.
    return start != 0 && start == m.processStart ? THolderState::Alive : THolderState::Gone;
}

// An empty state directory stays empty instead of becoming "/maintenance" at the root. The other
// methods take an empty directory as having no place for records.
TMaintenanceRegistry::TMaintenanceRegistry(std::string stateDirectory)
    : directory(stateDirectory.empty() ? std::string() : stateDirectory + "/maintenance")
{
}

TMaintenanceRegistry TMaintenanceRegistry::AtDirectory(std::string directory)
{
    // The braces matter: with std::string() this line would declare a function named r.
    TMaintenanceRegistry r(std::string{});
    r.directory = std::move(directory);
    return r;
}

bool TMaintenanceRegistry::Save(const TMaintenance& m, std::string& error)
{
    if (directory.empty()) {
        error = NoStateDirectoryText("the maintenance record");
        return false;
    }
    if (!MakeStateDirectory(directory, error))
        return false;
    // Drops the cache before writing, so the next Records reads the directory again even within
    // the same second. It is dropped as well when the write then fails.
    everRead = false;
    return WriteFileAtomically(directory + "/" + FileSafe(m.id) + ".json", MaintenanceToJson(m), error);
}

bool TMaintenanceRegistry::Remove(const std::string& id, std::string& error)
{
    // Without a directory Save stores nothing, so there is nothing to remove and that counts as
    // success.
    if (directory.empty())
        return true;
    everRead = false;
    const std::string path = directory + "/" + FileSafe(id) + ".json";
    int e = 0;
    if (!platform::RemoveFile(path, e)) {
        error = path + ": " + platform::FileErrorText(e);
        return false;
    }
    return true;
}

// Hands out a cached list, valid until the next call, which may clear and refill it. generation
// rises with each new reading and when the directory has vanished, even if the records turn out
// the same.
const std::vector<TMaintenance>& TMaintenanceRegistry::Records()
{
    if (directory.empty())
        return records;
    platform::TFileInfo st;
    int e = 0;
    if (!platform::PathInfo(directory, st, e)) {
        if (!records.empty())
            ++generation;
        records.clear();  // none was ever written, or the directory went
        return records;
    }
    const auto now = std::chrono::steady_clock::now();
    // The directory's time changes when a file is added, replaced by renaming or removed. The
    // limit of one second also catches what that time misses, such as two changes within one tick
    // of the file system or a file edited in place.
    if (everRead && st.modifiedNs == readMtime && now - readAt < std::chrono::seconds(1))
        return records;
    // This time was taken before the listing, so a change made while the files are being read
    // shows as a difference at the next call.
    readMtime = st.modifiedNs;
    readAt = now;
    everRead = true;
    ++generation;
    records.clear();
    std::vector<std::string> names;
    std::error_code ec;
    const std::filesystem::path dir = platform::PathOf(directory);
    // Constructor and increment take an error code, so a directory that goes away meanwhile ends
    // the listing instead of throwing.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = platform::PathText(it->path().filename());
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0)
            names.push_back(name);
    }
    // Directory order is unspecified. Sorting keeps the order steady from call to call, which also
    // settles which of two equal records MaintenanceCovers keeps.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::ifstream in(platform::PathOf(directory + "/" + name), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        TMaintenance m;
        if (in && MaintenanceFromJson(text.str(), m))
            records.push_back(std::move(m));
    }
    return records;
}

// Takes the given addresses out of records whose holder is gone, so that an old record does not
// speak for a watchdog a new maintenance is about to hold. Records of live or unknown holders stay
// as they are.
void TMaintenanceRegistry::Sweep(const std::vector<std::string>& addresses)
{
    const std::vector<TMaintenance> all = Records();
    for (TMaintenance m : all) {
        if (HolderState(m) != THolderState::Gone)
            continue;
        const size_t before = m.targets.size();
        // Only the named targets go: a dead record for A and B swept for A is saved again with B
        // alone.
        m.targets.erase(std::remove_if(m.targets.begin(), m.targets.end(),
                                       [&](const TMaintenanceTarget& t) {
                                           return std::find(addresses.begin(), addresses.end(), t.address) !=
                                                  addresses.end();
                                       }),
                        m.targets.end());
        if (m.targets.size() == before)
            continue;
        std::string error;
        // A record without targets would be refused when read back, so its file is removed
        // instead.
        if (m.targets.empty())
            Remove(m.id, error);
        else
            Save(m, error);
    }
}

TMaintenanceNote TMaintenanceCover::Note() const
{
    TMaintenanceNote n;
    n.id = id;
    n.by = by;
    n.reason = reason;
    n.plannedEndUnixMs = plannedEndUnixMs;
    return n;
}

// Gives each address one cover even when several records name it. A holder not known to be gone
// wins over one that is; between equals the later planned end wins, and on a tie the first record
// stays.
std::unordered_map<std::string, TMaintenanceCover> MaintenanceCovers(const std::vector<TMaintenance>& records)
{
    std::unordered_map<std::string, TMaintenanceCover> covers;
    for (const TMaintenance& m : records) {
        const bool gone = HolderState(m) == THolderState::Gone;
        for (const TMaintenanceTarget& t : m.targets) {
            TMaintenanceCover c;
            c.id = m.id;
            c.by = m.By();
            c.reason = m.reason;
            c.plannedEndUnixMs = m.plannedEndUnixMs;
            c.holderGone = gone;
            c.foundStopped = t.foundStopped;
            const auto it = covers.find(t.address);
            if (it == covers.end()) {
                covers.emplace(t.address, std::move(c));
                continue;
            }
            const TMaintenanceCover& old = it->second;
            // 0 means no planned end and so counts as latest: later(0, 5) is true, later(5, 0) and
            // later(0, 0) are false, later(9, 5) is true.
            auto later = [](int64_t a, int64_t b) { return a == 0 ? b != 0 : b != 0 && a > b; };
            if (old.holderGone != c.holderGone ? old.holderGone : later(c.plannedEndUnixMs, old.plannedEndUnixMs))
                it->second = std::move(c);
        }
    }
    return covers;
}

std::string MaintenanceStateText(const TMaintenanceCover& cover, int64_t nowUnixMs)
{
    if (cover.plannedEndUnixMs == 0)
        return "Maintenance until the command ends";
    return "Maintenance until " + LocalClockText(cover.plannedEndUnixMs, nowUnixMs);
}

// ---- Switching ------------------------------------------------------------------------

TResetsSwitch SwitchResets(TWdSession& session, bool stop)
{
    // Reads the status first and sends nothing when the watchdog is already in the wanted state.
    // That state is kept in foundStopped, by which a maintenance later knows what to leave
    // stopped.
    TResetsSwitch sw;
    TWDGStatus first;
    if (!session.GetStatus(first)) {
        sw.error = "cannot read the status: " + session.ErrorText();
        return sw;
    }
    sw.answered = true;
    sw.foundStopped = first.StopResetsOn();
    if (sw.foundStopped == stop) {
        sw.result = TResetsSwitch::Result::Already;
        sw.after = first;
        return sw;
    }
    // Set before the call, because a command may take effect although its answer is lost. BeginEnd
    // relies on this to turn back such a watchdog too.
    sw.sent = true;
    if (!session.SwitchStopResets(stop, sw.after)) {
        // It may have been applied: the caller reads the status again before relying on it.
        sw.error = std::string("stop resets ") + (stop ? "on" : "off") + " sent, then: " + session.ErrorText();
        return sw;
    }
    // The acknowledgement alone is not enough: the switch counts only when the status that came
    // back shows the wanted state.
    if (sw.after.StopResetsOn() == stop) {
        sw.result = TResetsSwitch::Result::Switched;
        return sw;
    }
    sw.result = TResetsSwitch::Result::NotApplied;
    sw.error = std::string("the device acknowledged stop resets ") + (stop ? "on" : "off") +
               " but reports " + std::to_string(sw.after.stopResets);
    return sw;
}

TResetsSwitchJob::TResetsSwitchJob(std::vector<Item> items_, std::chrono::milliseconds timeout_, unsigned count)
    : items(std::move(items_)), timeout(timeout_), results(items.size())
{
    // No more threads than items, but at least one: 3 items with a count of 16 start 3 threads.
    count = std::max(1u, std::min<unsigned>(count, static_cast<unsigned>(items.size())));
    if (items.empty())
        return;
    try {
        for (unsigned i = 0; i < count; ++i)
            threads.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
        // The threads that did start take every item; none at all: each fails.
        if (threads.empty()) {
            for (TResetsSwitch& r : results)
                r.error = "cannot start a thread";
            // Counts all items as finished, since no worker will; otherwise a caller polling for
            // the end would wait forever. No lock is needed, as no thread runs.
            finished = items.size();
        }
    }
}

// The workers use this object's members, so they must be joined before those go. Cancelling first
// keeps the wait short.
TResetsSwitchJob::~TResetsSwitchJob()
{
    Cancel();
    for (std::thread& t : threads)
        t.join();
}

void TResetsSwitchJob::Cancel()
{
    // The flag is raised before the lock is taken. A session already listed is cancelled by the
    // loop; one listed later finds the flag set at the second check in Work. Either way none is
    // missed.
    cancelled = true;
    std::lock_guard<std::mutex> g(lock);
    for (TWdSession* s : running)
        s->Cancel();
}

// A copy in the order of the items. Before the job is done, items still open show their initial
// values.
std::vector<TResetsSwitch> TResetsSwitchJob::Results() const
{
    std::lock_guard<std::mutex> g(lock);
    return results;
}

void TResetsSwitchJob::Work()
{
    for (;;) {
        // Each worker takes the next open index, so one stuck on a silent watchdog does not hold
        // up the rest of the list.
        const size_t i = next++;
        if (i >= items.size())
            return;
        TResetsSwitch r;
        // After a cancel the remaining items are still walked through and counted, each with its
        // error, so the job reaches its end without contacting them.
        if (cancelled) {
            r.error = "cancelled";
        } else {
            TWdSession session(items[i].host, items[i].port, timeout);
            {
                std::lock_guard<std::mutex> g(lock);
                running.push_back(&session);
            }
            if (cancelled)  // Cancel may have run between the check and the listing
                session.Cancel();
            r = SwitchResets(session, items[i].stop);
            std::lock_guard<std::mutex> g(lock);
            // The list points to a session on this thread's stack, so the entry must go, under the
            // lock, before the session does. Otherwise Cancel could call into a destroyed object.
            running.erase(std::find(running.begin(), running.end(), &session));
        }
        {
            std::lock_guard<std::mutex> g(lock);
            results[i] = std::move(r);
        }
        // Counted only after the result is stored, so whoever sees the full count finds every
        // result in place.
        ++finished;
    }
}

// ---- Lines ------------------------------------------------------------------------------

TMaintenanceNote MaintenanceNote(const TMaintenance& m, const std::string& result, const std::string& endedBy)
{
    TMaintenanceNote n;
    n.id = m.id;
    n.by = m.By();
    n.reason = m.reason;
    n.plannedEndUnixMs = m.plannedEndUnixMs;
    n.result = result;
    n.endedBy = endedBy;
    return n;
}

std::string StartResult(const TResetsSwitch& sw)
{
    if (sw.result == TResetsSwitch::Result::Switched)
        return "stopped";
    if (sw.result == TResetsSwitch::Result::Already)
        return "found_stopped";
    return sw.result == TResetsSwitch::Result::NotApplied ? "not_applied" : "failed";
}

std::string EndResult(const TResetsSwitch& sw)
{
    if (sw.result == TResetsSwitch::Result::Switched)
        return "resumed";
    if (sw.result == TResetsSwitch::Result::Already)
        return "resumed_already";
    if (sw.result == TResetsSwitch::Result::TakenOver)
        return "taken_over";
    // Both a failed attempt and a command that was not applied end here: in neither case is it
    // known that resets are back on.
    return "still_stopped";
}

TJournalEntry MaintenanceStartedEntry(const TMaintenance& m, const TMaintenanceTarget& target,
                                      const TResetsSwitch& sw, int64_t nowUnixMs)
{
    TJournalEntry e;
    e.unixMs = nowUnixMs;
    e.watchdog = target.watchdog;
    e.address = target.address;
    e.kind = "maintenance_started";
    std::string what = m.plannedEndUnixMs != 0 ? "Maintenance until " + LocalClockText(m.plannedEndUnixMs, nowUnixMs)
                                               : std::string("Maintenance until a command ends");
    if (!m.reason.empty())
        what += " (" + m.reason + ")";
    what += ", started by " + m.By() + ": ";
    // Asked before Ok(), so that a watchdog found stopped gets its own wording. A full line reads
    // "Maintenance until 14:30 (disk swap), started by alice@build1 (sentrova-cli): resets
    // stopped".
    if (sw.result == TResetsSwitch::Result::Already)
        what += "resets were stopped already and stay so";
    else if (sw.Ok())
        what += "resets stopped";
    else
        what += "resets not stopped: " + sw.error;
    e.text = what;
    e.maintenance = MaintenanceNote(m, StartResult(sw));
    return e;
}

TJournalEntry MaintenanceEndedEntry(const TMaintenance& m, const TMaintenanceTarget& target, const TResetsSwitch* sw,
                                    const std::string& endedBy, int64_t nowUnixMs)
{
    TJournalEntry e;
    e.unixMs = nowUnixMs;
    e.watchdog = target.watchdog;
    e.address = target.address;
    e.kind = "maintenance_ended";
    std::string what = "Maintenance ended";
    if (!m.reason.empty())
        what += " (" + m.reason + ")";
    what += ": " + EndCauseText(endedBy) + ";";
    std::string result;
    // No switch was attempted. Two cases lead here, told apart by foundStopped: the watchdog was
    // stopped before the maintenance, or the operator chose to leave it so.
    if (sw == nullptr) {
        result = "left_stopped";
        what += target.foundStopped ? " resets left stopped, as they were before it"
                                    : " resets left stopped, as the operator chose";
    } else if (sw->result == TResetsSwitch::Result::Switched) {
        // The same successful switch is named by its cause: undoing a failed start is a rollback,
        // any other end a resumption.
        result = endedBy == MAINTENANCE_END_START_FAILED ? "rolled_back" : "resumed";
        what += " resets back on";
    } else if (sw->result == TResetsSwitch::Result::Already) {
        result = "resumed_already";
        what += " resets were back on already";
    } else if (sw->result == TResetsSwitch::Result::TakenOver) {
        result = "taken_over";
        what += " resets left as someone else set them during it";
    } else {
        result = "still_stopped";
        what += " resets still stopped: " + sw->error;
    }
    e.text = what;
    e.maintenance = MaintenanceNote(m, result, endedBy);
    return e;
}

namespace {

TActionRecord SwitchAction(const char* action, const TResetsSwitch& sw, bool stop)
{
    TActionRecord r;
    r.action = action;
    // Lists the value only when a command went out. A watchdog already in the wanted state is thus
    // recorded as "ok" with nothing sent.
    if (sw.sent)
        r.sent.emplace_back("stop_resets", stop ? 1 : 0);
    switch (sw.result) {
    case TResetsSwitch::Result::Switched:
    case TResetsSwitch::Result::Already:
    case TResetsSwitch::Result::TakenOver:
        r.result = "ok";
        break;
    case TResetsSwitch::Result::NotApplied:
        r.result = "not_applied";
        // Holds the wanted value beside the one the device reported.
        r.differences.push_back({"stop_resets", stop ? 1u : 0u, sw.after.stopResets});
        break;
    case TResetsSwitch::Result::Failed:
        r.result = "failed";
        // "nothing sent" is claimed only when that is certain. After a command went out, the error
        // stands alone, because the device may have applied it.
        r.reason = (sw.sent ? "" : "nothing sent: ") + sw.error;
        break;
    }
    return r;
}

}  // namespace

TActionRecord MaintenanceStartAction(const TMaintenance& m, const TResetsSwitch& sw)
{
    TActionRecord r = SwitchAction("maintenance_start", sw, true);
    r.maintenance = MaintenanceNote(m, StartResult(sw));
    return r;
}

TActionRecord MaintenanceEndAction(const TMaintenance& m, const TMaintenanceTarget& target, const TResetsSwitch* sw,
                                   const std::string& endedBy)
{
    // Builds the journal entry just to borrow its note, so both files give the same result word
    // for one end. The time 0 does no harm, since only the note is used.
    const TJournalEntry line = MaintenanceEndedEntry(m, target, sw, endedBy, 0);
    TActionRecord r;
    if (sw != nullptr) {
        r = SwitchAction("maintenance_end", *sw, false);
    } else {
        r.action = "maintenance_end";
        r.result = "ok";
    }
    r.maintenance = line.maintenance;
    return r;
}

std::string SignalName(int sig)
{
    switch (sig) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
#ifdef SIGHUP
    case SIGHUP:
        return "SIGHUP";
    case SIGKILL:
        return "SIGKILL";
    case SIGQUIT:
        return "SIGQUIT";
#endif
    default:
        // Signals not named above are given by number, so a value of 10 gives "signal 10".
        return "signal " + std::to_string(sig);
    }
}
