/*
 * Polls a list of watchdogs from one background thread and answers requests about them with a
 * status code and a JSON body. Open takes the lock on the state directory, reads the list, takes
 * up the stored maintenances and schedules and starts the thread. Each round starts due schedules,
 * drives the held maintenances, ticks the fleet and hands its events to the hooks. A request that
 * starts or ends a maintenance changes it under maintLock and waits on maintChanged for a round to
 * drive it, while a device action opens its own session on the calling thread. listLock guards the
 * list and its indexes, maintLock the maintenances and schedules.
 */
#include "Site.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "AtomicFile.h"
#include "Clock.h"
#include "DeviceActions.h"
#include "DeviceResets.h"
#include "History.h"
#include "HistoryJson.h"
#include "StatusFormat.h"

namespace {

// The pause after a round, not a fixed beat: a due schedule or a new maintenance is taken up
// within this time plus what the round itself takes.
constexpr std::chrono::milliseconds ROUND_EVERY{100};
// The settings file is looked at about once a second, so not in every round.
constexpr int64_t LIST_CHECK_MS = 1000;

// Two equal texts mean the file has not changed. A file replaced by a rename shows in its inode,
// an edit that keeps the size in its times. A stat that fails gives the fixed text "missing", so a
// file that goes away counts as one change and not as a new one at each check.
std::string FileStampText(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return "missing";
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
           std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
}

// Zero stands for "no such time" in these fields; null keeps a client from showing it as a moment
// in 1970.
TJson NullOr(int64_t v)
{
    return v != 0 ? TJson(v) : TJson(nullptr);
}

// The switch has no default, so that a compiler can warn when a phase is added without a word for
// it. Done reads "ended", the word HoldNow and EndMaintenance also give for a maintenance no
// longer held.
const char* PhaseText(TMaintenanceHolder::Phase p)
{
    switch (p) {
    case TMaintenanceHolder::Phase::Starting:
        return "starting";
    case TMaintenanceHolder::Phase::Running:
        return "running";
    case TMaintenanceHolder::Phase::Ending:
        return "ending";
    case TMaintenanceHolder::Phase::Retrying:
        return "retrying";
    case TMaintenanceHolder::Phase::Done:
        return "ended";
    }
    return "?";
}

// Serves both the clients and the schedules file: SaveSchedules writes this object and
// ScheduleFromJson reads it back. Renaming a key here therefore changes the file format too.
// `state` and `next_start` are for readers only and are not read back.
TJson ScheduleJson(const TScheduled& s)
{
    TJson w = TJson::array();
    for (const std::string& n : s.watchdogs)
        w.push_back(n);
    return {{"id", s.id},
            {"state", "scheduled"},
            {"watchdogs", w},
            {"next_start", IsoUtcMs(s.nextUnixMs)},
            {"next_start_unix_ms", s.nextUnixMs},
            {"first_start_unix_ms", s.firstUnixMs},
            {"seconds", s.seconds},
            {"every", RepeatText(s.repeat).empty() ? TJson(nullptr) : TJson(RepeatText(s.repeat))},
            {"reason", s.reason},
            {"user", s.user},
            {"created_unix_ms", s.createdUnixMs}};
}

// The inverse of ScheduleJson. A missing key or a wrong type makes the JSON library throw, which
// is turned into false here; `s` may then be half filled and must be dropped, as LoadSchedules
// does.
bool ScheduleFromJson(const nlohmann::json& j, TScheduled& s)
{
    if (!j.is_object())
        return false;
    try {
        s.id = j.at("id").get<std::string>();
        for (const auto& n : j.at("watchdogs"))
            s.watchdogs.push_back(n.get<std::string>());
        s.firstUnixMs = j.at("first_start_unix_ms").get<int64_t>();
        s.nextUnixMs = j.at("next_start_unix_ms").get<int64_t>();
        s.seconds = j.at("seconds").get<int64_t>();
        std::string error;
        // ScheduleJson wrote an empty repeat text as null, so null becomes the empty text again.
        // The key itself has to be there, because at() throws without it.
        const std::string every = j.at("every").is_string() ? j.at("every").get<std::string>() : "";
        if (!ParseRepeat(every, s.repeat, error))
            return false;
        // These three may be missing and then take the default, but one that is present with the
        // wrong type still throws and rejects the entry.
        s.reason = j.value("reason", "");
        s.user = j.value("user", "");
        s.createdUnixMs = j.value("created_unix_ms", int64_t{0});
    } catch (const nlohmann::json::exception&) {
        return false;
    }
    return !s.id.empty() && !s.watchdogs.empty() && s.seconds > 0;
}

}  // namespace

// The body is an object with the single key `error`. Callers rely on that: StartDue reads the text
// back out of it, and others add keys such as `id`, `sent` or `entries` beside it.
TSiteAnswer TSiteAnswer::Error(int status, const std::string& text)
{
    TSiteAnswer a;
    a.status = status;
    a.body = {{"error", text}};
    return a;
}

// `c` is moved from first, so actions and registry take the directory from the member. This needs
// config to be declared before them in the class, since members are built in that order. Nothing
// is locked or read from the list until Open.
TSite::TSite(TServerConfig c) : config(std::move(c)), actions(config.stateDir), registry(config.stateDir)
{
    TFleetOptions o;
    // Rounded and not cut off: 1.005 s times 1000 is 1004.9999999999999 as a double, which a plain
    // cast would make 1004 ms where llround gives 1005.
    o.period = std::chrono::milliseconds(std::llround(config.periodSeconds * 1000));
    o.timeout = std::chrono::milliseconds(std::llround(config.timeoutSeconds * 1000));
    o.triggersStoppedSpanMs = std::llround(config.stoppedAfterSeconds * 1000);
    o.journalDirectory = config.stateDir;
    o.stateDirectory = config.stateDir;
    fleet = std::make_unique<TFleet>(o);
}

// The descriptor is closed last, which gives up the lock: another server can take the state
// directory only after this one's thread has ended.
TSite::~TSite()
{
    Stop();
    if (lockFd >= 0)
        close(lockFd);
}

// Asks HookProblem about each configured program and joins the answers with "; ". Empty means none
// has a problem. It needs only the config, so it can be called before Open.
std::string TSite::HookProblems() const
{
    std::string problems;
    for (const std::string& program : config.hooks) {
        const std::string p = HookProblem(program);
        if (!p.empty())
            problems += (problems.empty() ? "" : "; ") + p;
    }
    return problems;
}

std::string TSite::JournalPath() const
{
    return fleet->Journal().Path();
}

// The lock is an flock on an open file, kept for as long as lockFd stays open. The kernel drops it
// when the process dies, so a file left behind by a killed server does not block the next one and
// is never removed here.
bool TSite::Lock(std::string& error)
{
    std::error_code failed;
    std::filesystem::create_directories(config.stateDir, failed);
    if (failed) {
        error = config.stateDir + ": " + failed.message();
        return false;
    }
    const std::string path = config.stateDir + "/" + SERVER_LOCK_FILE;
    // O_CLOEXEC keeps started programs from inheriting the descriptor, which would hold the lock
    // on after the server has ended. O_NOFOLLOW makes the open fail when the lock file's name is a
    // symbolic link.
    lockFd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    if (flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        char holder[64] = {};
        // Read without the lock, so it can be empty in the moment before the other server has
        // written its pid; the message then leaves the pid out.
        const ssize_t n = pread(lockFd, holder, sizeof holder - 1, 0);
        std::string who = n > 0 ? std::string(holder, static_cast<size_t>(n)) : std::string();
        while (!who.empty() && (who.back() == '\n' || who.back() == ' '))
            who.pop_back();
        error = "another sentrova-server" + (who.empty() ? std::string() : " (pid " + who + ")") +
                " holds the state directory " + config.stateDir + " (" + path +
                "); two servers would poll every watchdog twice and hold each other's maintenances";
        // Set back to -1 so that the destructor does not close the same number a second time, when
        // it may belong to another file.
        close(lockFd);
        lockFd = -1;
        return false;
    }
    const std::string pid = std::to_string(getpid()) + "\n";
    // Emptied first, because a shorter pid written over a longer one would leave digits behind:
    // 678 over 12345 would keep a second line with 5.
    if (ftruncate(lockFd, 0) == 0 && pwrite(lockFd, pid.data(), pid.size(), 0) < 0) {
        // The pid is only for the message of a second server.
    }
    return true;
}

// Reads the settings file if its stamp has changed, or in any case when `initial`. The file is
// read without listLock, so requests are not held up by the disk; only the swap is done under it.
// At the start a missing file is an error. After a failed later read the old list stays in use.
bool TSite::ReadList(bool initial, std::string& error)
{
    // Taken before the file is read. A change made during the read leaves an older stamp behind,
    // so the next check reads again; a stamp taken afterwards could hide that change.
    const std::string stamp = FileStampText(config.settingsPath);
    {
        std::lock_guard<std::mutex> hold(listLock);
        if (!initial && stamp == listStamp)
            return true;
    }
    TWdListFile file;
    if (!ReadWatchdogList(config.settingsPath, file, error)) {
        std::lock_guard<std::mutex> hold(listLock);
        // The stamp of a file that failed is kept as well, so it is not parsed again every second
        // but only once it changes. The same message is printed only the first time.
        listStamp = stamp;
        if (error != listProblem)
            std::fprintf(stderr, "sentrova-server: %s; watching the list read before\n", error.c_str());
        listProblem = error;
        return false;
    }
    if (!file.exists && initial) {
        error = config.settingsPath + ": no such file";
        return false;
    }
    if (!file.cutShort.empty())
        std::fprintf(stderr, "sentrova-server: %s\n", file.cutShort.c_str());
    std::vector<TSiteWatchdog> fresh;
    std::vector<TFleetTarget> targets;
    {
        std::lock_guard<std::mutex> hold(listLock);
        for (const TWdEntry& e : file.entries) {
            TSiteWatchdog w;
            w.name = e.name;
            // An entry with a bad endpoint stays in the list with its problem and port 0. It then
            // shows in the fleet with the reason, and requests that need the device answer 400.
            // The port is narrowed to 16 bits only when no problem was found.
            w.problem = EndpointProblem(e.address, e.port);
            w.host = e.address;
            w.port = w.problem.empty() ? static_cast<uint16_t>(e.port) : 0;
            w.address = w.problem.empty() ? HostPortText(w.host, w.port) : e.address + ":" + std::to_string(e.port);
            // The key follows the pair of name and address, so a watchdog keeps it across reloads,
            // also when it was taken out and put back in between, as keys are not erased here. A
            // new name or address gets a new key.
            const std::string id = w.name + '\n' + w.address;
            auto k = keys.find(id);
            if (k == keys.end())
                k = keys.emplace(id, nextKey++).first;
            w.key = k->second;
            TFleetTarget t;
            t.key = w.key;
            t.name = w.name;
            t.host = w.host;
            t.port = w.port;
            t.problem = w.problem;
            targets.push_back(t);
            fresh.push_back(std::move(w));
        }
        // The list and both indexes change under one hold of the lock, because the indexes store
        // positions in the list and would point at the wrong entries in between.
        list = std::move(fresh);
        byName.clear();
        byAddress.clear();
        for (size_t i = 0; i < list.size(); ++i) {
            byName[list[i].name].push_back(i);
            // byName collects all positions of a name, so that Find can refuse an ambiguous one.
            // byAddress keeps the first entry of an address and leaves out entries with a problem.
            if (list[i].problem.empty())
                byAddress.emplace(list[i].address, i);
        }
        listStamp = stamp;
        // Said only after a failure was reported, so that the log shows when the list became
        // usable again.
        if (!listProblem.empty() && !initial)
            std::fprintf(stderr, "sentrova-server: %s read again: %zu watchdogs\n", config.settingsPath.c_str(),
                         list.size());
        listProblem.clear();
    }
    // Called after listLock is released. Until the fleet has a row for it, a new watchdog is known
    // to Find but not yet in the snapshot, which WatchdogJson answers with its own 404.
    fleet->SetTargets(targets);
    if (!initial)
        listReloads.fetch_add(1);
    return true;
}

// The lock comes first, because everything after it reads or takes over the state directory as its
// only server. The thread comes last. When a later step fails, the lock stays held until the
// object is destroyed.
bool TSite::Open(std::string& error)
{
    if (!Lock(error))
        return false;
    if (!ReadList(true, error))
        return false;
    // Event ids go on from the newest this state directory's journal holds.
    for (const TJournalEntry& e : TJournal(config.stateDir).ReadLast(1000))
        idBase = std::max(idBase, e.id);
    // An event's id is this base plus its sequence number in this run: with base 500, number 3
    // becomes 503. Ids so go on rising across restarts, and a client can continue from the last id
    // it saw.
    fleet->SetEventIds(idBase);
    // The maintenances this server held when it stopped (or was killed):
    // held again, and ended at their planned end, at once when it passed.
    {
        std::lock_guard<std::mutex> hold(maintLock);
        for (const TMaintenance& m : registry.Records()) {
            // Records written by another program, or whose holder still lives, are left to their
            // owner.
            if (m.program != SERVER_PROGRAM || HolderState(m) != THolderState::Gone)
                continue;
            std::unique_ptr<TMaintenanceHolder> h = TMaintenanceHolder::Resume(
                m, std::chrono::milliseconds(std::llround(config.timeoutSeconds * 1000)), registry);
            if (!h)
                continue;
            std::fprintf(stderr, "sentrova-server: holding maintenance %s again (%s, %zu watchdogs, until %s)\n",
                         m.id.c_str(), m.By().c_str(), m.targets.size(), IsoUtcMs(m.plannedEndUnixMs).c_str());
            THeld entry;
            entry.holder = std::move(h);
            held.push_back(std::move(entry));
        }
        // Makes the first round tell the fleet about the maintenances, even if no holder has a
        // journal line to give.
        maintenancesChanged = true;
    }
    LoadSchedules();
    // Each program gets its own runner. Round walks this vector without a lock, so it has to be
    // complete before the thread starts, and Stop clears it only after the join.
    for (const std::string& program : config.hooks)
        hooks.push_back(std::make_unique<THookRunner>(
            program, HOOK_PARALLEL_DEFAULT,
            [](const std::string& line) {
                std::fprintf(stderr, "sentrova-server: %s\n", line.c_str());
                std::fflush(stderr);
            },
            "hook", "the server is stopping"));
    // From here on held, schedules and the fleet are shared with the rounds, so nothing may be set
    // up after this line.
    loop = std::thread([this] { Loop(); });
    return true;
}

// The thread is joined before anything it uses is torn down. A round under way is finished first,
// so this can take as long as that round.
void TSite::Stop()
{
    {
        // Set under the lock, so that the flag cannot change between the loop's look at it and its
        // going to sleep, which would lose the wake-up.
        std::lock_guard<std::mutex> hold(stopLock);
        stopping = true;
    }
    stopWake.notify_all();
    if (loop.joinable())
        loop.join();
    fleet->Stop();
    hooks.clear();  // what still runs is killed
    std::lock_guard<std::mutex> hold(maintLock);
    // Their records stay (this process's, gone once it ends): the next start takes them over.
    held.clear();
    // A request still waiting in HoldNow or EndMaintenance now finds its id no longer held and
    // answers at once instead of using up its time limit.
    maintChanged.notify_all();
}

// stopLock is held only to look at the flag and to sleep. It is released during the work, so that
// Stop can set the flag while a round runs.
void TSite::Loop()
{
    // Starts at the present time and not at zero, because Open has just read the list.
    int64_t listCheckedMs = SteadyMs();
    std::unique_lock<std::mutex> hold(stopLock);
    while (!stopping) {
        hold.unlock();
        if (SteadyMs() - listCheckedMs >= LIST_CHECK_MS) {
            listCheckedMs = SteadyMs();
            std::string error;
            // The text is not used here: ReadList has printed it and keeps the old list.
            ReadList(false, error);
        }
        Round();
        hold.lock();
        // Stop ends this wait early; the predicate sends a wake-up without a stop back to sleep
        // for the rest of the time.
        stopWake.wait_for(hold, ROUND_EVERY, [this] { return stopping; });
    }
}

// The order matters. A maintenance begun by StartDue is polled in the same round, and the journal
// lines DriveMaintenances records are there before Tick, whose events then go to the hooks. Both
// maintenance steps get the same time, so they agree on what is due.
void TSite::Round()
{
    const int64_t nowUnix = UnixMs();
    StartDue(nowUnix);
    DriveMaintenances(nowUnix);
    const TFleetRound round = fleet->Tick();
    for (auto& hook : hooks) {
        for (const TFleetEvent& e : round.events)
            hook->Add(e.entry);
        // Called in every round, also when no event came in.
        hook->Poll();
    }
    rounds.fetch_add(1);
}

// Adds what the device functions do not know: the program, the watchdog's name and address, and
// the user. When the record cannot be written, that is said on stderr and the request goes on,
// because the action has already been tried on the device.
void TSite::Audit(TActionRecord r, const TSiteWatchdog& w, const std::string& user)
{
    r.program = SERVER_PROGRAM;
    r.watchdog = w.name;
    r.address = w.address;
    r.user = user;
    if (!actions.Append(std::move(r)))
        std::fprintf(stderr, "sentrova-server: the audit trail cannot be written: %s\n", actions.ErrorText().c_str());
}

// Polls every holder, then drops those that are done, writes the audit lines, records the journal
// lines and wakes the waiting requests, all under one hold of maintLock. The lines are collected
// first, so that they are written after all holders have been polled.
void TSite::DriveMaintenances(int64_t nowUnix)
{
    std::vector<TJournalEntry> journal;
    std::vector<TActionRecord> audit;
    {
        std::lock_guard<std::mutex> hold(maintLock);
        // Takes over the mark a request or Open has set and clears it, so that one change is
        // announced once.
        bool changed = maintenancesChanged;
        maintenancesChanged = false;
        for (THeld& h : held) {
            TMaintenanceHolder::TLines lines = h.holder->Poll(nowUnix);
            // Looked at after Poll, so the lines of the step that begins the ending already count
            // as part of it. They are credited to the user who ended the maintenance: one started
            // by "night" and ended by "day" has its start under night and its end under day. At a
            // planned end nobody is noted, and all lines carry the user who started it.
            const bool ending = h.holder->CurrentPhase() != TMaintenanceHolder::Phase::Running &&
                                h.holder->CurrentPhase() != TMaintenanceHolder::Phase::Starting;
            for (TActionRecord& r : lines.audit) {
                r.user = (ending || r.action == "maintenance_end") && !h.endedByUser.empty() ? h.endedByUser
                                                                                            : h.holder->Record().user;
                audit.push_back(std::move(r));
            }
            changed |= !lines.journal.empty();
            journal.insert(journal.end(), lines.journal.begin(), lines.journal.end());
        }
        // The ids of finished maintenances are remembered up to ENDED_REMEMBERED, the oldest
        // dropped first, so that a late request hears "has ended already" and not "no
        // maintenance". The memory lasts only for this run.
        for (auto it = held.begin(); it != held.end();) {
            if (it->holder->Done()) {
                ended.push_back(it->holder->Record().id);
                if (ended.size() > ENDED_REMEMBERED)
                    ended.pop_front();
                it = held.erase(it);
                changed = true;
            } else {
                ++it;
            }
        }
        // Written before a waiting request is answered: what it reports is
        // in the audit trail, and its journal lines go with the next Tick.
        for (TActionRecord& r : audit) {
            if (!actions.Append(std::move(r)))
                std::fprintf(stderr, "sentrova-server: the audit trail cannot be written: %s\n",
                             actions.ErrorText().c_str());
        }
        if (!journal.empty())
            fleet->Record(journal);
        // Quiet rounds skip this. All waiters are woken, because requests for different ids share
        // the one condition variable and each checks its own.
        if (changed) {
            fleet->MaintenancesChanged();
            maintChanged.notify_all();
        }
    }
}

// ---- the list ----------------------------------------------------------------

std::vector<TSiteWatchdog> TSite::Watchdogs() const
{
    // The caller gets a copy, so a reload cannot change the list while it is being walked.
    std::lock_guard<std::mutex> hold(listLock);
    return list;
}

// Looks `text` up as a name first and then as HOST:PORT, so a watchdog named like an address wins
// over that address. `w` is filled only with status 200, which callers test for. It takes listLock
// itself and must not be called with it held.
TSiteAnswer TSite::Find(const std::string& text, TSiteWatchdog& w) const
{
    std::lock_guard<std::mutex> hold(listLock);
    const auto named = byName.find(text);
    if (named != byName.end()) {
        if (named->second.size() > 1)
            return TSiteAnswer::Error(409, std::to_string(named->second.size()) + " watchdogs are named \"" + text +
                                               "\"; name one by its HOST:PORT");
        w = list[named->second.front()];
        return TSiteAnswer();
    }
    std::string host;
    uint16_t port = 0;
    if (ParseHostPort(text, host, port)) {
        // The parsed text is written out again with HostPortText, as ReadList did for the index,
        // so both sides compare the same spelling.
        const auto at = byAddress.find(HostPortText(host, port));
        if (at != byAddress.end()) {
            w = list[at->second];
            return TSiteAnswer();
        }
    }
    return TSiteAnswer::Error(404, "no watchdog \"" + text + "\" in " + config.settingsPath);
}

// ---- the fleet -----------------------------------------------------------------

TJson TSite::RowJson(const TFleetRow& row, int64_t nowMs, int64_t nowUnixMs) const
{
    // Both times come from the snapshot and not from the clock, so the ages in all rows refer to
    // the same moment, however long the building takes.
    TJson j;
    j["name"] = row.target.name;
    j["address"] = row.address;
    j["state"] = WatchHealthText(row.health);
    const TMaintenanceCover* cover = row.state.Maintenance();
    // A list entry's own problem comes first, then the text of a maintenance, and otherwise the
    // plain health word stays.
    std::string text = WatchHealthText(row.health);
    if (!row.target.problem.empty())
        text += ": " + row.target.problem;
    else if (row.health == TWatchHealth::Maintenance && cover != nullptr)
        text = MaintenanceStateText(*cover, nowUnixMs);
    j["state_text"] = text;
    if (row.state.HasStatus()) {
        // StatusToJson needs a target and writes its name, address and port. These are erased
        // again, because the row has the name and address one level up.
        TWdTarget target{row.target.name, row.target.host, row.target.port, true, ""};
        TJson values = StatusToJson(target, row.state.Status());
        values.erase("name");
        values.erase("address");
        values.erase("port");
        j["values"] = values;
    } else {
        j["values"] = nullptr;
    }
    j["last_reply_unix_ms"] = NullOr(row.lastReplyUnixMs);
    // The difference of two steady-clock times, so setting the system clock does not distort it: a
    // reply at 5000 in a snapshot taken at 7300 is 2300 ms old. Without a status there is no reply
    // to count from.
    j["last_reply_age_ms"] = row.state.HasStatus() ? TJson(nowMs - row.state.LastReplyMs()) : TJson(nullptr);
    j["error"] = row.state.LastErrorText().empty() ? TJson(nullptr) : TJson(row.state.LastErrorText());
    j["unacknowledged"] = row.state.Unacknowledged();
    j["triggers_stopped"] = row.state.TriggersStopped();
    if (cover != nullptr) {
        j["maintenance"] = {{"id", cover->id},
                            {"by", cover->by},
                            {"reason", cover->reason},
                            {"planned_end", cover->plannedEndUnixMs != 0 ? TJson(IsoUtcMs(cover->plannedEndUnixMs))
                                                                         : TJson(nullptr)},
                            {"planned_end_unix_ms", NullOr(cover->plannedEndUnixMs)},
                            {"holder_gone", cover->holderGone},
                            {"found_stopped", cover->foundStopped},
                            {"overdue", row.state.MaintenanceOverdue()}};
    } else {
        j["maintenance"] = nullptr;
    }
    return j;
}

// The shared pointer keeps this one snapshot alive and unchanged while later rounds publish new
// ones, so all rows belong together.
TJson TSite::FleetJson() const
{
    const std::shared_ptr<const TFleetSnapshot> s = fleet->Snapshot();
    TJson rows = TJson::array();
    for (const TFleetRow& row : s->rows)
        rows.push_back(RowJson(row, s->steadyMs, s->unixMs));
    TJson j;
    j["watchdogs"] = std::move(rows);
    j["unix_ms"] = s->unixMs;
    j["period_ms"] = s->periodMs;
    // Taken from the snapshot and not from the live counter. A client that asks Events for what
    // came after this id also gets events newer than the rows it was shown.
    j["last_event_id"] = idBase + s->lastSeq;
    return j;
}

// Passes on the 404 or 409 of Find, so an unknown or ambiguous name reads the same here as for an
// action.
TSiteAnswer TSite::WatchdogJson(const std::string& name) const
{
    TSiteWatchdog w;
    TSiteAnswer found = Find(name, w);
    if (found.status != 200)
        return found;
    const std::shared_ptr<const TFleetSnapshot> s = fleet->Snapshot();
    // Compared by key, because a name may occur twice in the list.
    for (const TFleetRow& row : s->rows)
        if (row.target.key == w.key) {
            TSiteAnswer a;
            a.body = RowJson(row, s->steadyMs, s->unixMs);
            return a;
        }
    return TSiteAnswer::Error(404, "no watchdog \"" + name + "\" is watched yet");
}

// ---- events --------------------------------------------------------------------

uint64_t TSite::EventId(const TFleetEvent& e) const
{
    // An entry that already carries an id keeps it; otherwise the id is worked out from the base
    // set in Open.
    return e.entry.id != 0 ? e.entry.id : idBase + e.seq;
}

// Goes through the journal's own line format, so a client sees the fields the file has. Parsing is
// asked not to throw; a line that does not parse becomes an object with only the id. The id is 0
// for a stored line that has none.
TJson TSite::EventJson(const TFleetEvent& e)
{
    TJson j = TJson::parse(TJournal::ToLine(e.entry), nullptr, false);
    if (j.is_discarded())
        j = TJson::object();
    j["id"] = e.entry.id;
    return j;
}

namespace {

// All given conditions have to hold, and empty ones and a negative time do not count. A watchdog
// matches by its name, by the address as typed, or by the address its name now stands for; the
// last also finds events logged under an earlier name.
bool Matches(const TJournalEntry& e, const TEventQuery& q, const std::string& address)
{
    if (!q.kind.empty() && e.kind != q.kind)
        return false;
    if (!q.watchdog.empty() && e.watchdog != q.watchdog && e.address != q.watchdog &&
        (address.empty() || e.address != address))
        return false;
    if (q.sinceUnixMs >= 0 && e.unixMs < q.sinceUnixMs)
        return false;
    return true;
}

}  // namespace

// Without `since` it gives the newest matching events, with `since` the oldest ones after that id,
// so that a client can page forward. Events of this run come from memory with their ids filled in,
// and the journal's files are read only when memory does not reach far enough.
TSiteAnswer TSite::Events(const TEventQuery& q) const
{
    std::string address;
    if (!q.watchdog.empty()) {
        TSiteWatchdog w;
        // An unknown or ambiguous name is not an error here: the address stays empty and the text
        // is compared as it is, so events of a watchdog no longer listed can still be found.
        if (Find(q.watchdog, w).status == 200)
            address = w.address;
    }
    // A limit of 0 becomes 1, and one above the maximum becomes the maximum.
    const size_t limit = std::min(std::max<size_t>(q.limit, 1), EVENTS_LIMIT_MAX);
    // This run's events are in memory, the newest FLEET_RECENT_EVENTS of
    // them; what lies before is read from the journal's files.
    uint64_t missed = 0;
    // Turns a global id into this run's numbering: with base 500, since 503 asks for what follows
    // number 3, while since 480 lies before this run and asks for everything from its start.
    const uint64_t sinceSeq = q.hasSince && q.since > idBase ? q.since - idBase : 0;
    std::vector<TFleetEvent> recent = fleet->EventsAfter(sinceSeq, SIZE_MAX, &missed);
    for (TFleetEvent& e : recent)
        e.entry.id = EventId(e);
    // Memory is enough when nothing after sinceSeq has dropped out of it and the client does not
    // ask for ids from an earlier run.
    const bool memoryEnough = missed == 0 && (!q.hasSince || q.since >= idBase);
    std::vector<TFleetEvent> picked;
    bool more = false;
    // Moves matches into `picked` up to the limit, from the front with `since` and from the back
    // without. `more` is set only by a further match that finds no room, not by the limit being
    // reached.
    auto take = [&](std::vector<TFleetEvent>& from) {
        if (q.hasSince) {
            for (TFleetEvent& e : from) {
                if (!Matches(e.entry, q, address))
                    continue;
                if (picked.size() == limit) {
                    more = true;
                    break;
                }
                picked.push_back(std::move(e));
            }
        } else {
            for (auto it = from.rbegin(); it != from.rend(); ++it) {
                if (!Matches(it->entry, q, address))
                    continue;
                if (picked.size() == limit) {
                    more = true;
                    break;
                }
                picked.push_back(std::move(*it));
            }
        }
    };
    if (!q.hasSince) {
        take(recent);
        if (picked.size() < limit && !more) {
            // Older ones from the files: the lines before this run's (ids at
            // or below the base, or none).
            std::vector<TFleetEvent> older;
            // `take` walks the collected entries from the back to get the newest, so the files
            // have to come oldest first.
            for (const std::string& file : TLineFile::Generations(JournalPath())) {
                size_t damaged = 0;
                TJournal::ReadFile(
                    file,
                    [&](TJournalEntry& e) {
                        if (e.id != 0 && e.id > idBase)
                            return;
                        TFleetEvent ev;
                        ev.entry = std::move(e);
                        older.push_back(std::move(ev));
                    },
                    damaged);
            }
            take(older);
        }
        // They were picked newest first; a client gets them in rising order either way, so 9, 8, 7
        // becomes 7, 8, 9.
        std::reverse(picked.begin(), picked.end());
    } else if (memoryEnough) {
        take(recent);
    } else {
        std::vector<TFleetEvent> all;
        for (const std::string& file : TLineFile::Generations(JournalPath())) {
            size_t damaged = 0;
            TJournal::ReadFile(
                file,
                [&](TJournalEntry& e) {
                    // Lines without an id count as 0 and so are dropped here whatever `since` is.
                    if (e.id <= q.since)
                        return;
                    TFleetEvent ev;
                    ev.entry = std::move(e);
                    all.push_back(std::move(ev));
                },
                damaged);
        }
        // The newest of this run that the files may not hold yet.
        const uint64_t lastOnFile = all.empty() ? q.since : all.back().entry.id;
        // Only ids above the last one on file are added, so no event comes twice: with files up to
        // 510 and memory holding 505 to 512, just 511 and 512 are appended.
        for (TFleetEvent& e : recent)
            if (e.entry.id > lastOnFile)
                all.push_back(std::move(e));
        take(all);
    }
    TJson events = TJson::array();
    for (const TFleetEvent& e : picked)
        events.push_back(EventJson(e));
    TSiteAnswer a;
    a.body["events"] = std::move(events);
    // The newest id of the server, not that of the last event returned; when `more` is true there
    // are matches in between.
    a.body["last_id"] = idBase + fleet->LastSeq();
    a.body["more"] = more;
    return a;
}

// Each text is used both as a name and as an address, because it may be either. If Find knows it,
// its current address is added, which brings in entries written under another name. A watchdog no
// longer in the list is still searched for by the text itself.
THistoryFilter TSite::HistoryFilter(const std::vector<std::string>& watchdogs) const
{
    THistoryFilter filter;
    for (const std::string& w : watchdogs) {
        filter.names.push_back(w);
        filter.addresses.push_back(AddressKey(w));
        TSiteWatchdog found;
        if (Find(w, found).status == 200)
            filter.addresses.push_back(AddressKey(found.address));
    }
    return filter;
}

// The time is taken once, so that the day bounds and the end of the reading agree even when
// midnight falls in between. The text of HistoryJsonText is parsed again, so that the answer has
// the same shape as that function's output.
TSiteAnswer TSite::History(int days, const std::vector<std::string>& watchdogs) const
{
    const int64_t now = UnixMs();
    const THistory h = ReadHistory(JournalPath(), LocalDayBounds(now, days), now, HistoryFilter(watchdogs));
    TSiteAnswer a;
    a.body = TJson::parse(HistoryJsonText(h, -1), nullptr, false);
    return a;
}

// Unlike History it returns finished text and can be stopped through `cancel`; an empty string
// then means cancelled, not an empty history.
std::string TSite::HistoryTimeline(std::vector<int64_t> bounds, const std::vector<std::string>& watchdogs,
                                   const std::atomic<bool>* cancel) const
{
    THistory h = ReadHistory(JournalPath(), std::move(bounds), UnixMs(), HistoryFilter(watchdogs), cancel);
    if (h.cancelled)
        return std::string();
    // A client learns which files, not where the state directory is.
    for (std::vector<std::string>* files : {&h.files, &h.problems})
        for (std::string& f : *files) {
            // Keeps what follows the last slash, so "/some/dir/journal.1" becomes "journal.1". The
            // problem texts are cut in the same way.
            const size_t slash = f.find_last_of("/\\");
            if (slash != std::string::npos)
                f.erase(0, slash + 1);
        }
    return HistoryTimelineJson(h);
}

// ---- maintenances --------------------------------------------------------------

std::string TSite::CoveringMaintenance(const std::string& address) const
{
    // Reads `held`, so the caller has to hold maintLock. Our own maintenances are checked first,
    // since one just added is not in the fleet's snapshot yet. An empty result means that nothing
    // covers the address.
    for (const THeld& h : held)
        if (!h.holder->Done() && h.holder->Record().Find(address) != nullptr)
            return h.holder->Record().id;
    // The snapshot adds maintenances held by others. One whose holder is gone does not block a new
    // one.
    const std::shared_ptr<const TFleetSnapshot> s = fleet->Snapshot();
    for (const TFleetRow& row : s->rows)
        if (row.address == address && row.state.Maintenance() != nullptr && !row.state.Maintenance()->holderGone)
            return row.state.Maintenance()->id;
    return std::string();
}

// All or nothing: the first name that is unknown, ambiguous or cannot be polled is the answer, and
// `out` may then be partly filled. An empty list is refused as well.
TSiteAnswer TSite::Resolve(const std::vector<std::string>& names, std::vector<TSiteWatchdog>& out) const
{
    if (names.empty())
        return TSiteAnswer::Error(400, "no watchdogs: give \"watchdogs\" a list of names");
    for (const std::string& n : names) {
        TSiteWatchdog w;
        TSiteAnswer found = Find(n, w);
        if (found.status != 200)
            return found;
        if (!w.problem.empty())
            return TSiteAnswer::Error(400, "\"" + n + "\" cannot be polled: " + w.problem);
        // Compared by address, so a watchdog given once by name and once by HOST:PORT is switched
        // only once.
        const bool twice =
            std::any_of(out.begin(), out.end(), [&](const TSiteWatchdog& o) { return o.address == w.address; });
        if (!twice)
            out.push_back(w);
    }
    return TSiteAnswer();
}

// The caller holds maintLock. MaintenancesJson builds the same keys for maintenances held
// elsewhere, so the two have to be changed together.
TJson TSite::HeldJson(const THeld& h) const
{
    const TMaintenance& m = h.holder->Record();
    TJson targets = TJson::array();
    for (const TMaintenanceTarget& t : m.targets)
        targets.push_back({{"name", t.watchdog}, {"address", t.address}, {"found_stopped", t.foundStopped}});
    return {{"id", m.id},
            {"state", PhaseText(h.holder->CurrentPhase())},
            {"by", m.By()},
            {"user", m.user},
            {"reason", m.reason},
            {"start", IsoUtcMs(m.startUnixMs)},
            {"start_unix_ms", m.startUnixMs},
            {"planned_end", m.plannedEndUnixMs != 0 ? TJson(IsoUtcMs(m.plannedEndUnixMs)) : TJson(nullptr)},
            {"planned_end_unix_ms", NullOr(m.plannedEndUnixMs)},
            {"watchdogs", targets},
            {"schedule", h.scheduleId.empty() ? TJson(nullptr) : TJson(h.scheduleId)}};
}

// The check for an existing maintenance and the adding of the new one happen under one hold of the
// lock, so two requests at the same time cannot both cover a watchdog. One covered watchdog
// refuses the whole list before anything is created.
TSiteAnswer TSite::HoldNow(const std::vector<TSiteWatchdog>& list, int64_t plannedEnd, const std::string& reason,
                           const std::string& user, const std::string& scheduleId, bool wait)
{
    std::unique_lock<std::mutex> hold(maintLock);
    for (const TSiteWatchdog& w : list) {
        const std::string other = CoveringMaintenance(w.address);
        if (!other.empty())
            return TSiteAnswer::Error(409, "\"" + w.name + "\" is in maintenance " + other + " already");
    }
    std::vector<TMaintenanceWatchdog> targets;
    for (const TSiteWatchdog& w : list)
        targets.push_back({w.name, w.host, w.port});
    THeld entry;
    entry.holder = std::make_unique<TMaintenanceHolder>(
        SERVER_PROGRAM, targets, plannedEnd, reason,
        std::chrono::milliseconds(std::llround(config.timeoutSeconds * 1000)), registry, user);
    entry.scheduleId = scheduleId;
    TMaintenanceHolder* holder = entry.holder.get();
    // Copied while the holder is at hand: the waiting below releases the lock, and afterwards the
    // maintenance is found only by this id.
    const std::string id = holder->Record().id;
    held.push_back(std::move(entry));
    maintenancesChanged = true;
    // StartDue runs on the polling thread and must not wait, because only that thread's next round
    // can take the maintenance out of its starting phase.
    if (!wait) {
        TSiteAnswer a;
        a.status = 201;
        a.body = {{"id", id}, {"state", "starting"}};
        return a;
    }
    // Each watchdog's switch has its time limit twice (status, then the
    // switch and its read-back); the round takes the results.
    const auto limit = std::chrono::milliseconds(std::llround(config.timeoutSeconds * 1000) * 3 + 2000);
    // Searched anew each time and not kept as a pointer, because a round may erase entries of
    // `held` during the wait and so move the others.
    auto found = [&]() -> THeld* {
        for (THeld& h : held)
            if (h.holder->Record().id == id)
                return &h;
        return nullptr;
    };
    // If the limit passes while it is still starting, the answer is 201 with the state "starting";
    // the maintenance goes on. No entry at all means that it has ended or that the server is
    // stopping.
    maintChanged.wait_for(hold, limit, [&] {
        const THeld* h = found();
        return h == nullptr || h->holder->CurrentPhase() != TMaintenanceHolder::Phase::Starting;
    });
    const THeld* h = found();
    TSiteAnswer a;
    a.status = 201;
    if (h == nullptr) {
        a.body = {{"id", id}, {"state", "ended"}};
    } else {
        a.body = HeldJson(*h);
        // Replaces the whole answer, status included, so the id is put in again for looking it up
        // in the journal.
        if (h->holder->StartFailed()) {
            a = TSiteAnswer::Error(409, "a watchdog did not take stop resets; the others were switched back "
                                        "(the journal says which and why)");
            a.body["id"] = id;
        }
    }
    return a;
}

// With neither a start nor a repeat the maintenance begins now and the request waits for the
// outcome. Anything else is stored as a schedule, which StartDue later turns into a maintenance; a
// conflict with another one is found only then.
TSiteAnswer TSite::StartMaintenance(const TMaintenanceAsk& ask)
{
    std::vector<TSiteWatchdog> list;
    TSiteAnswer resolved = Resolve(ask.watchdogs, list);
    if (resolved.status != 200)
        return resolved;
    if (ask.seconds <= 0 || ask.seconds > MAINTENANCE_SECONDS_MAX)
        return TSiteAnswer::Error(400, "a maintenance lasts from 1 s to " + DurationText(MAINTENANCE_SECONDS_MAX));
    const int64_t now = UnixMs();
    if (ask.startUnixMs == 0 && ask.repeat.kind == TRepeat::Kind::Once)
        return HoldNow(list, now + ask.seconds * 1000, ask.reason, ask.user, std::string(), true);

    TScheduled s;
    // A repeat without a start counts from now.
    s.firstUnixMs = ask.startUnixMs != 0 ? ask.startUnixMs : now;
    if (ask.startUnixMs != 0 && ask.startUnixMs <= now)
        return TSiteAnswer::Error(400, "the start " + IsoUtcMs(ask.startUnixMs) + " has passed");
    // Without a start the difference is far below zero and passes.
    if (ask.startUnixMs - now > 366LL * 24 * 3600 * 1000)
        return TSiteAnswer::Error(400, "the start is more than a year ahead");
    s.repeat = ask.repeat;
    // One millisecond is taken off so that a first start of exactly now still counts as the next
    // one.
    s.nextUnixMs = s.repeat.kind == TRepeat::Kind::Once ? s.firstUnixMs : NextStart(s.firstUnixMs, s.repeat, now - 1);
    if (s.nextUnixMs == 0)
        return TSiteAnswer::Error(400, "this schedule never starts");
    // Names are stored, not addresses, and StartDue resolves them again at each start. A watchdog
    // that has moved to another address by then is switched at the new one.
    for (const TSiteWatchdog& w : list)
        s.watchdogs.push_back(w.name);
    s.seconds = ask.seconds;
    s.reason = ask.reason;
    s.user = ask.user;
    s.createdUnixMs = now;
    s.id = "schedule-" + std::to_string(now) + "-" + std::to_string(getpid());
    std::lock_guard<std::mutex> hold(maintLock);
    // Two schedules made in the same millisecond would share the id, so the later one gets an "a"
    // appended until it differs.
    while (std::any_of(schedules.begin(), schedules.end(), [&](const TScheduled& o) { return o.id == s.id; }))
        s.id += "a";
    schedules.push_back(s);
    std::string error;
    // Saved before the request is answered and taken out again on failure, so memory and file
    // agree and a client is not promised a schedule that a restart would lose.
    if (!SaveSchedules(error)) {
        schedules.pop_back();
        return TSiteAnswer::Error(500, "the schedule cannot be saved: " + error);
    }
    TSiteAnswer a;
    a.status = 201;
    a.body = ScheduleJson(s);
    return a;
}

// The id is looked for among the held maintenances, then the schedules, then those that ended in
// this run, and last in the registry. The later places serve only to give a more telling refusal
// than "no maintenance".
TSiteAnswer TSite::EndMaintenance(const std::string& id, const std::string& user)
{
    std::unique_lock<std::mutex> hold(maintLock);
    for (THeld& h : held) {
        if (h.holder->Record().id != id)
            continue;
        // Noted before the round polls the holder, because DriveMaintenances credits the audit
        // lines of the ending to this user.
        h.endedByUser = user;
        h.holder->End(MAINTENANCE_END_OPERATOR);
        maintenancesChanged = true;
        // With a timeout of 2 s this is 2000 * 3 + 2000 = 8000 ms, the same limit as in HoldNow.
        const auto limit = std::chrono::milliseconds(std::llround(config.timeoutSeconds * 1000) * 3 + 2000);
        // Retrying ends the wait as well as Done, so a client hears "retrying" instead of waiting
        // on. `h` must not be used from here on, since the round may have changed `held`
        // meanwhile; the entry is searched for again below.
        maintChanged.wait_for(hold, limit, [&] {
            return std::none_of(held.begin(), held.end(), [&](const THeld& o) {
                return o.holder->Record().id == id &&
                       (o.holder->CurrentPhase() == TMaintenanceHolder::Phase::Running ||
                        o.holder->CurrentPhase() == TMaintenanceHolder::Phase::Starting ||
                        o.holder->CurrentPhase() == TMaintenanceHolder::Phase::Ending);
            });
        });
        TSiteAnswer a;
        a.body = {{"id", id}, {"state", "ended"}};
        for (const THeld& o : held)
            if (o.holder->Record().id == id)
                a.body = HeldJson(o);
        return a;
    }
    for (auto it = schedules.begin(); it != schedules.end(); ++it) {
        if (it->id != id)
            continue;
        // Copied before the erase, both for the answer and to put it back if the save fails. It
        // then stands at the end, which does no harm because StartDue looks at every schedule.
        const TScheduled gone = *it;
        schedules.erase(it);
        std::string error;
        if (!SaveSchedules(error)) {
            schedules.push_back(gone);
            return TSiteAnswer::Error(500, "the schedule cannot be saved: " + error);
        }
        TSiteAnswer a;
        a.body = ScheduleJson(gone);
        a.body["state"] = "cancelled";
        return a;
    }
    if (std::find(ended.begin(), ended.end(), id) != ended.end())
        return TSiteAnswer::Error(409, "maintenance " + id + " has ended already");
    for (const TMaintenance& m : registry.Records())
        if (m.id == id)
            return TSiteAnswer::Error(409, "maintenance " + id + " is held by " + m.By() +
                                               ", not by this server: end it there");
    return TSiteAnswer::Error(404, "no maintenance " + id);
}

// A held maintenance can change only its end, while a schedule can change everything but its
// watchdogs. Nothing is waited for here.
TSiteAnswer TSite::ChangeMaintenance(const std::string& id, const TChange& c, const std::string& user)
{
    const int64_t now = UnixMs();
    std::lock_guard<std::mutex> hold(maintLock);
    for (THeld& h : held) {
        if (h.holder->Record().id != id)
            continue;
        if (c.hasStart || c.hasRepeat || c.hasReason)
            return TSiteAnswer::Error(400, "a running maintenance changes only its end (for or until)");
        if (!c.hasEnd && !c.hasSeconds)
            return TSiteAnswer::Error(400, "nothing to change: give for or until");
        // A length counts from now and not from the start: 1800 s given at 12:00 ends it at 12:30,
        // whenever it began. If both are given, the end wins.
        const int64_t end = c.hasEnd ? c.endUnixMs : now + c.seconds * 1000;
        if (end <= now)
            return TSiteAnswer::Error(400, "the new end " + IsoUtcMs(end) + " has passed: end it with DELETE");
        // The limit is for the whole maintenance from its start, so extending it again and again
        // cannot get past it.
        if (end - h.holder->Record().startUnixMs > MAINTENANCE_SECONDS_MAX * 1000)
            return TSiteAnswer::Error(400, "a maintenance lasts at most " + DurationText(MAINTENANCE_SECONDS_MAX));
        if (!h.holder->SetPlannedEnd(end))
            return TSiteAnswer::Error(409, "maintenance " + id + " is ending already");
        maintenancesChanged = true;
        TJournalEntry note;
        note.unixMs = now;
        note.kind = "journal";
        note.text = "Maintenance " + id + " now ends at " + IsoUtcMs(end) + " (changed by " + user + ")";
        fleet->Record({note});
        TSiteAnswer a;
        a.body = HeldJson(h);
        return a;
    }
    for (TScheduled& s : schedules) {
        if (s.id != id)
            continue;
        // Changed as a copy, so that a refusal further down leaves the stored schedule as it was.
        TScheduled next = s;
        if (c.hasStart) {
            if (c.startUnixMs <= now)
                return TSiteAnswer::Error(400, "the start " + IsoUtcMs(c.startUnixMs) + " has passed");
            next.firstUnixMs = c.startUnixMs;
        }
        if (c.hasSeconds)
            next.seconds = c.seconds;
        // Measured from the first start, which may have just been changed above, and rounded up to
        // whole seconds: 1500 ms gives (1500 + 999) / 1000 = 2 s, so it does not end before the
        // time asked for.
        if (c.hasEnd)
            next.seconds = (c.endUnixMs - next.firstUnixMs + 999) / 1000;
        if (next.seconds <= 0 || next.seconds > MAINTENANCE_SECONDS_MAX)
            return TSiteAnswer::Error(400, "a maintenance lasts from 1 s to " + DurationText(MAINTENANCE_SECONDS_MAX));
        if (c.hasRepeat)
            next.repeat = c.repeat;
        if (c.hasReason)
            next.reason = c.reason;
        next.nextUnixMs =
            next.repeat.kind == TRepeat::Kind::Once ? next.firstUnixMs : NextStart(next.firstUnixMs, next.repeat, now);
        // Refuses a one-time schedule whose start is already here as well as a repeat without a
        // further start.
        if (next.nextUnixMs == 0 || next.nextUnixMs <= now)
            return TSiteAnswer::Error(400, "this schedule never starts again");
        const TScheduled before = s;
        s = next;
        std::string error;
        // Put back on failure, so that what runs is what the file says.
        if (!SaveSchedules(error)) {
            s = before;
            return TSiteAnswer::Error(500, "the schedule cannot be saved: " + error);
        }
        TSiteAnswer a;
        a.body = ScheduleJson(s);
        return a;
    }
    if (std::find(ended.begin(), ended.end(), id) != ended.end())
        return TSiteAnswer::Error(409, "maintenance " + id + " has ended already");
    return TSiteAnswer::Error(404, "no maintenance " + id);
}

// Lists the held maintenances first, then the records of others, then the schedules, told apart by
// `state`. The cast is needed because Records cannot be called on a const registry.
TJson TSite::MaintenancesJson() const
{
    std::lock_guard<std::mutex> hold(maintLock);
    TJson list = TJson::array();
    std::vector<std::string> ours;
    for (const THeld& h : held) {
        list.push_back(HeldJson(h));
        ours.push_back(h.holder->Record().id);
    }
    // Others' records in this state directory (a command line run with it).
    for (const TMaintenance& m : const_cast<TMaintenanceRegistry&>(registry).Records()) {
        // Our own maintenances are in the registry too and have been listed already with their
        // phase.
        if (std::find(ours.begin(), ours.end(), m.id) != ours.end())
            continue;
        TJson targets = TJson::array();
        for (const TMaintenanceTarget& t : m.targets)
            targets.push_back({{"name", t.watchdog}, {"address", t.address}, {"found_stopped", t.foundStopped}});
        list.push_back({{"id", m.id},
                        {"state", HolderState(m) == THolderState::Gone ? "holder_gone" : "held_elsewhere"},
                        {"by", m.By()},
                        {"user", m.user},
                        {"reason", m.reason},
                        {"start", IsoUtcMs(m.startUnixMs)},
                        {"start_unix_ms", m.startUnixMs},
                        {"planned_end", m.plannedEndUnixMs != 0 ? TJson(IsoUtcMs(m.plannedEndUnixMs)) : TJson(nullptr)},
                        {"planned_end_unix_ms", NullOr(m.plannedEndUnixMs)},
                        {"watchdogs", targets},
                        {"schedule", nullptr}});
    }
    for (const TScheduled& s : schedules)
        list.push_back(ScheduleJson(s));
    return {{"maintenances", list}};
}

// Writes the whole list each time. The caller holds maintLock and decides what to undo on false.
bool TSite::SaveSchedules(std::string& error)
{
    nlohmann::ordered_json all = nlohmann::ordered_json::array();
    for (const TScheduled& s : schedules)
        all.push_back(ScheduleJson(s));
    // A reason or name may hold bytes that are not valid UTF-8, on which dump would throw;
    // `replace` writes a substitute character instead.
    return WriteFileAtomically(config.stateDir + "/" + SCHEDULES_FILE,
                               all.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n",
                               error);
}

// No file simply means no schedules, as on a first start. Starts that passed meanwhile are loaded
// like the others and sorted out by the first StartDue.
void TSite::LoadSchedules()
{
    const std::string path = config.stateDir + "/" + SCHEDULES_FILE;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return;
    std::stringstream text;
    text << in.rdbuf();
    const nlohmann::json j = nlohmann::json::parse(text.str(), nullptr, false);
    // Text that does not parse ends up here too, since parse was told not to throw. The server
    // starts all the same, and the next SaveSchedules writes the file anew from what is in memory,
    // without the entries left out.
    if (!j.is_array()) {
        std::fprintf(stderr, "sentrova-server: %s cannot be read; no maintenance is scheduled\n", path.c_str());
        return;
    }
    std::lock_guard<std::mutex> hold(maintLock);
    for (const auto& item : j) {
        TScheduled s;
        if (ScheduleFromJson(item, s))
            schedules.push_back(s);
        else
            std::fprintf(stderr, "sentrova-server: %s: an entry that is not a schedule was left out\n", path.c_str());
    }
}

// Works in two steps. Under the lock it copies the due schedules and moves each to its next start
// or erases it; after releasing the lock it starts them, because HoldNow takes maintLock itself.
void TSite::StartDue(int64_t now)
{
    struct TDue {
        TScheduled schedule;
        bool missed;  // its whole time passed while the server was not running
    };
    std::vector<TDue> due;
    {
        std::lock_guard<std::mutex> hold(maintLock);
        bool changed = false;
        for (auto it = schedules.begin(); it != schedules.end();) {
            if (it->nextUnixMs > now) {
                ++it;
                continue;
            }
            // One that should have ended already is not started late.
            due.push_back({*it, now >= it->nextUnixMs + it->seconds * 1000});
            // The copy just put into `due` keeps the old start, from which the planned end is
            // worked out below.
            changed = true;
            // Counted on from now and not from the start just taken. A daily schedule that was due
            // three times while the server was down so comes up once and not three times in a row.
            const int64_t next = NextStart(it->firstUnixMs, it->repeat, now);
            if (it->repeat.kind == TRepeat::Kind::Once || next == 0) {
                it = schedules.erase(it);
            } else {
                it->nextUnixMs = next;
                ++it;
            }
        }
        if (changed) {
            // Saved before anything is started, so a server killed in between does not start the
            // same one again. If the save fails, the due ones are started all the same.
            std::string error;
            if (!SaveSchedules(error))
                std::fprintf(stderr, "sentrova-server: the schedules cannot be saved: %s\n", error.c_str());
        }
    }
    for (const TDue& d : due) {
        const TScheduled& s = d.schedule;
        std::vector<TSiteWatchdog> list;
        std::string problem;
        // One planned for 10:00 with 3600 s is still started at 10:40, but from 11:00 on it counts
        // as missed.
        if (d.missed) {
            problem = "its time (" + IsoUtcMs(s.nextUnixMs) + ", " + DurationText(s.seconds) +
                      ") passed while the server was not running";
        } else {
            const TSiteAnswer resolved = Resolve(s.watchdogs, list);
            if (resolved.status != 200)
                problem = resolved.body.value("error", "");
        }
        if (problem.empty()) {
            // The end is worked out from the planned start, so a late start shortens the
            // maintenance and does not push its end back.
            const TSiteAnswer held = HoldNow(list, s.nextUnixMs + s.seconds * 1000, s.reason, s.user, s.id, false);
            if (held.status < 400)
                continue;
            problem = held.body.value("error", "");
        }
        // No client waits for this answer, so the reason goes to the journal and stderr. A
        // repeating schedule has already moved on and tries again at its next start.
        TJournalEntry note;
        note.unixMs = now;
        note.kind = "journal";
        note.text = "Scheduled maintenance " + s.id + " (" + s.user + ") not started: " + problem;
        fleet->Record({note});
        std::fprintf(stderr, "sentrova-server: %s\n", note.text.c_str());
    }
}

// ---- device actions ------------------------------------------------------------

namespace {

// Unlike in RowJson, the name, address and port stay in, as an action's answer has no row around
// it.
TJson StatusJson(const TSiteWatchdog& w, const TWDGStatus& status)
{
    TWdTarget target{w.name, w.host, w.port, true, ""};
    return StatusToJson(target, status);
}

// The reply of an action: 200 with the status read back, or 409 when the
// device did not take it, 502 when it could not be reached.
TSiteAnswer ActionAnswer(const TSiteWatchdog& w, const TDeviceAction& a)
{
    TSiteAnswer answer;
    if (a.result == TDeviceAction::Result::Failed) {
        answer = TSiteAnswer::Error(502, w.name + ": " + a.error);
    } else if (a.result == TDeviceAction::Result::NotApplied) {
        answer = TSiteAnswer::Error(409, w.name + ": " + a.error);
    } else {
        answer.body = {{"result", "ok"}};
    }
    // Added to error answers as well, so that a client also sees after a refusal what was sent
    // and, where it was read back, the device's status.
    answer.body["sent"] = a.sent;
    if (a.hasAfter)
        answer.body["status"] = StatusJson(w, a.after);
    return answer;
}

}  // namespace

// Asks the device itself and does not use the last poll, so the caller's thread waits for the
// exchange. No audit record is written, as nothing is changed.
TSiteAnswer TSite::ReadStatus(const std::string& name, const std::string& user)
{
    (void)user;
    TSiteWatchdog w;
    TSiteAnswer found = Find(name, w);
    if (found.status != 200)
        return found;
    if (!w.problem.empty())
        return TSiteAnswer::Error(400, "\"" + name + "\" cannot be polled: " + w.problem);
    TWdSession session(w.host, w.port, std::chrono::milliseconds(std::llround(config.timeoutSeconds * 1000)));
    TWDGStatus status;
    if (!session.GetStatus(status))
        return TSiteAnswer::Error(502, w.name + ": cannot read the status: " + session.ErrorText());
    TSiteAnswer a;
    a.body = {{"status", StatusJson(w, status)}};
    return a;
}

// Defines one method per device action that needs nothing but a session: find the watchdog, act,
// audit, answer. The audit record is written whatever the result, so failed attempts are in the
// trail too.
#define SITE_ACTION(Method, Call)                                                                              \
    TSiteAnswer TSite::Method(const std::string& name, const std::string& user)                               \
    {                                                                                                          \
        TSiteWatchdog w;                                                                                       \
        TSiteAnswer found = Find(name, w);                                                                     \
        if (found.status != 200)                                                                               \
            return found;                                                                                      \
        if (!w.problem.empty())                                                                                \
            return TSiteAnswer::Error(400, "\"" + name + "\" cannot be polled: " + w.problem);                \
        TWdSession session(w.host, w.port,                                                                     \
                           std::chrono::milliseconds(std::llround(config.timeoutSeconds * 1000)));            \
        const TDeviceAction a = Call(session);                                                                 \
        Audit(a.audit, w, user);                                                                               \
        return ActionAnswer(w, a);                                                                             \
    }

SITE_ACTION(ResetHost, ResetDeviceHost)
SITE_ACTION(ClearCounters, ClearDeviceCounters)

#undef SITE_ACTION

TSiteAnswer TSite::SetSettings(const std::string& name, const std::vector<TSettingValue>& values,
                               const std::string& user)
{
    // The same steps as in SITE_ACTION, written out because this device function also takes the
    // values.
    TSiteWatchdog w;
    TSiteAnswer found = Find(name, w);
    if (found.status != 200)
        return found;
    if (!w.problem.empty())
        return TSiteAnswer::Error(400, "\"" + name + "\" cannot be polled: " + w.problem);
    TWdSession session(w.host, w.port, std::chrono::milliseconds(std::llround(config.timeoutSeconds * 1000)));
    const TDeviceAction a = SetDeviceSettings(session, values);
    Audit(a.audit, w, user);
    return ActionAnswer(w, a);
}

namespace {

// "Rack 4" -> "Rack_4": a file name from any watchdog name.
std::string FileSafeName(const std::string& name)
{
    // Bytes other than letters, digits, "-" and "." become "_", so a name cannot bring a slash
    // into the path. The loop takes unsigned char because isalnum is undefined for negative
    // values. The result is cut to 64 characters, and different names can give the same one.
    std::string out;
    for (unsigned char c : name)
        out += std::isalnum(c) || c == '-' || c == '.' ? static_cast<char>(c) : '_';
    return out.empty() ? "watchdog" : out.substr(0, 64);
}

}  // namespace

// Returns the device's log and also merges it into the journal. The entries are recorded before
// the result is looked at, so those that came before a broken connection are not lost.
TSiteAnswer TSite::FetchLog(const std::string& name, const std::string& user)
{
    (void)user;
    TSiteWatchdog w;
    TSiteAnswer found = Find(name, w);
    if (found.status != 200)
        return found;
    if (!w.problem.empty())
        return TSiteAnswer::Error(400, "\"" + name + "\" cannot be polled: " + w.problem);
    TWdSession session(w.host, w.port, std::chrono::milliseconds(std::llround(config.timeoutSeconds * 1000)));
    std::vector<TWDLogItemClient> items;
    const TDeviceAction a = FetchDeviceLog(session, items);
    // What came joins the history, each entry once, also from a broken fetch.
    const TDeviceResetsResult r = RecordDeviceResets(config.stateDir, w.name, w.address, items);
    // On a failed fetch the answer is 502 but still carries the entries that came. A failed
    // journal does not change the status; it is told only in the `journal` part.
    TSiteAnswer answer = a.Ok() ? TSiteAnswer() : TSiteAnswer::Error(502, w.name + ": " + a.error);
    TJson entries = TJson::array();
    for (const TWDLogItemClient& item : items)
        entries.push_back(LogEntryToJson(item));
    answer.body["entries"] = std::move(entries);
    answer.body["journal"] = {{"added", r.added}, {"known", r.known}, {"ok", r.ok}};
    if (!r.ok)
        answer.body["journal"]["error"] = r.error;
    return answer;
}

// Fetches the log, adds it to the journal, saves it as a CSV file and only then clears it on the
// device. Each of these steps returns on failure, so the device keeps its log unless both copies
// were made. Keep the clearing last.
TSiteAnswer TSite::ClearLog(const std::string& name, const std::string& user)
{
    TSiteWatchdog w;
    TSiteAnswer found = Find(name, w);
    if (found.status != 200)
        return found;
    if (!w.problem.empty())
        return TSiteAnswer::Error(400, "\"" + name + "\" cannot be polled: " + w.problem);
    TWdSession session(w.host, w.port, std::chrono::milliseconds(std::llround(config.timeoutSeconds * 1000)));
    // Saved before it is cleared: on disk under the state directory, and in
    // the journal.
    std::vector<TWDLogItemClient> items;
    const TDeviceAction fetched = FetchDeviceLog(session, items);
    const TDeviceResetsResult r = RecordDeviceResets(config.stateDir, w.name, w.address, items);
    // Checked only after the entries were recorded, so even a partial fetch has joined the journal
    // by now.
    if (!fetched.Ok())
        return TSiteAnswer::Error(502, w.name + ": " + fetched.error + "; nothing was cleared");
    std::string csv = LogCsvHeader() + "\n";
    for (const TWDLogItemClient& item : items)
        csv += LogCsvRow(item) + "\n";
    const std::string dir = config.stateDir + "/" + SAVED_LOGS_DIR;
    std::error_code failed;
    std::filesystem::create_directories(dir, failed);
    // The time in milliseconds gives each clearing its own file, also for names that FileSafeName
    // makes equal, unless they fall in the same millisecond.
    const std::string file = dir + "/" + FileSafeName(w.name) + "-" + std::to_string(UnixMs()) + ".csv";
    std::string error;
    // When the directory could not be made, the write is not tried, and the message takes the
    // directory's error.
    if (failed || !WriteFileAtomically(file, csv, error))
        return TSiteAnswer::Error(500, "the reset log cannot be saved (" + (failed ? failed.message() : error) +
                                           "); nothing was cleared");
    if (!r.ok)
        return TSiteAnswer::Error(500, "the reset log was saved to " + file + " but not added to the journal (" +
                                           r.error + "); nothing was cleared");
    // Uses the session the entries were fetched with and passes on how many of them were saved.
    const TDeviceAction a = ClearDeviceLog(session, static_cast<uint32_t>(items.size()));
    Audit(a.audit, w, user);
    TSiteAnswer answer = ActionAnswer(w, a);
    // Given also when the clearing itself failed, since the file has been written by then.
    answer.body["saved"] = file;
    answer.body["entries"] = items.size();
    return answer;
}

// ---- metrics ---------------------------------------------------------------------

namespace {

// Escapes what the Prometheus text format requires in a label value: backslash, double quote and
// line feed. Without it a quote in a watchdog's name would end the label early and spoil the line.
std::string LabelValue(const std::string& v)
{
    std::string out;
    for (char c : v) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// Fifteen digits hold a Unix time with its milliseconds, such as 1700000000.123, and %g leaves out
// trailing zeros, so 2.5 stays "2.5".
std::string Number(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
}

}  // namespace

// The text format wants all lines of a metric together under its HELP and TYPE lines, while the
// loop goes watchdog by watchdog. Each family therefore collects its own lines, which are joined
// at the end. All rows come from one snapshot.
std::string TSite::MetricsText() const
{
    const std::shared_ptr<const TFleetSnapshot> s = fleet->Snapshot();
    struct TFamily {
        const char* name;
        const char* type;
        const char* help;
        std::string lines;
    };
    TFamily up{"sentrova_up", "gauge", "1 when the watchdog's last poll brought a valid status and it is not stale", ""};
    TFamily resets{"sentrova_resets_total", "counter", "Resets of the host the device counted", ""};
    TFamily triggers{"sentrova_triggers_total", "counter", "Triggers the device counted", ""};
    TFamily runTime{"sentrova_run_time_seconds", "gauge", "The device's run time", ""};
    TFamily lastTrigger{"sentrova_last_trigger_seconds", "gauge", "Time since the last trigger", ""};
    TFamily triggerTime{"sentrova_trigger_time_seconds", "gauge", "The trigger-time setting", ""};
    TFamily resetTime{"sentrova_reset_time_seconds", "gauge", "The reset-time setting", ""};
    TFamily beeping{"sentrova_beeping", "gauge", "1 when beeping is on", ""};
    TFamily stopResets{"sentrova_stop_resets", "gauge", "1 when resets are stopped", ""};
    TFamily logEntries{"sentrova_log_entries", "gauge", "Entries in the device's reset log", ""};
    TFamily age{"sentrova_last_reply_age_seconds", "gauge", "Seconds since the last valid reply", ""};
    TFamily maintenance{"sentrova_maintenance", "gauge",
                        "1 while a maintenance covers the watchdog (resets stopped on purpose)", ""};
    TFamily maintenanceEnd{"sentrova_maintenance_end_timestamp_seconds", "gauge",
                           "The planned end of the maintenance covering the watchdog (Unix time)", ""};
    TFamily overdue{"sentrova_maintenance_overdue", "gauge",
                    "1 when the maintenance's planned end has passed and resets are still stopped", ""};
    for (const TFleetRow& row : s->rows) {
        // Ends with a space, so that the value can be put straight after it.
        const std::string labels =
            "{instance=\"" + LabelValue(row.target.name) + "\",address=\"" + LabelValue(row.address) + "\"} ";
        // Resets stopped, a missing trigger or a maintenance still count as up, because the device
        // answers; any other health does not, even when an older status is at hand.
        const bool isUp = row.state.HasStatus() &&
                          (row.health == TWatchHealth::OK || row.health == TWatchHealth::ResetsOff ||
                           row.health == TWatchHealth::NotTriggered || row.health == TWatchHealth::Maintenance ||
                           row.health == TWatchHealth::MaintenanceOverdue);
        up.lines += up.name + labels + (isUp ? "1\n" : "0\n");
        const TMaintenanceCover* cover = row.state.Maintenance();
        maintenance.lines += std::string(maintenance.name) + labels + (cover != nullptr ? "1\n" : "0\n");
        // A maintenance without a planned end gets no line, as a 0 would read as 1970.
        if (cover != nullptr && cover->plannedEndUnixMs != 0)
            maintenanceEnd.lines +=
                std::string(maintenanceEnd.name) + labels + Number(cover->plannedEndUnixMs / 1000.0) + "\n";
        if (cover != nullptr)
            overdue.lines += std::string(overdue.name) + labels + (row.state.MaintenanceOverdue() ? "1\n" : "0\n");
        // The age is written for a watchdog that is not up too, as long as it has answered once,
        // so it can be seen growing while the device is silent.
        if (!row.state.HasStatus())
            continue;
        age.lines += std::string(age.name) + labels + Number((s->steadyMs - row.state.LastReplyMs()) / 1000.0) + "\n";
        // From here on a watchdog that is not up has no lines, so that old values are not passed
        // off as present ones.
        if (!isUp)
            continue;
        const TWDGStatus& st = row.state.Status();
        resets.lines += std::string(resets.name) + labels + std::to_string(st.resetsCount) + "\n";
        triggers.lines += std::string(triggers.name) + labels + std::to_string(st.triggersCount) + "\n";
        runTime.lines += std::string(runTime.name) + labels + std::to_string(st.runTime) + "\n";
        lastTrigger.lines += std::string(lastTrigger.name) + labels + Number(st.lastTriggerTime / 1000.0) + "\n";
        triggerTime.lines += std::string(triggerTime.name) + labels + Number(st.triggerTime / 1000.0) + "\n";
        resetTime.lines += std::string(resetTime.name) + labels + Number(st.resetTime / 1000.0) + "\n";
        beeping.lines += std::string(beeping.name) + labels + (st.BeepingOn() ? "1\n" : "0\n");
        stopResets.lines += std::string(stopResets.name) + labels + (st.StopResetsOn() ? "1\n" : "0\n");
        logEntries.lines += std::string(logEntries.name) + labels + std::to_string(st.logEntries) + "\n";
    }
    std::string out;
    for (TFamily* f : {&up, &resets, &triggers, &runTime, &lastTrigger, &triggerTime, &resetTime, &beeping,
                       &stopResets, &logEntries, &age, &maintenance, &maintenanceEnd, &overdue}) {
        // The full stop is added here, so the help texts above are written without one.
        out += std::string("# HELP ") + f->name + " " + f->help + ".\n# TYPE " + f->name + " " + f->type + "\n";
        out += f->lines;
    }
    const TFleetCounters c = fleet->Counters();
    size_t heldCount = 0;
    size_t scheduled = 0;
    {
        // Held only to read the two sizes, so that building the text does not hold up a round.
        std::lock_guard<std::mutex> hold(maintLock);
        heldCount = held.size();
        scheduled = schedules.size();
    }
    out += "# HELP sentrova_server_watchdogs Watchdogs in the list.\n# TYPE sentrova_server_watchdogs gauge\n";
    out += "sentrova_server_watchdogs " + std::to_string(s->rows.size()) + "\n";
    out += "# HELP sentrova_server_polls_total Status polls done.\n# TYPE sentrova_server_polls_total counter\n";
    out += "sentrova_server_polls_total " + std::to_string(c.polls) + "\n";
    out += "# HELP sentrova_server_late_polls_total Polls started more than 0.5 s after they were due.\n"
           "# TYPE sentrova_server_late_polls_total counter\n";
    out += "sentrova_server_late_polls_total " + std::to_string(c.latePolls) + "\n";
    out += "# HELP sentrova_server_events_total Events recorded since the start.\n"
           "# TYPE sentrova_server_events_total counter\n";
    // The plain sequence number without the base, since this counter starts anew with each run.
    out += "sentrova_server_events_total " + std::to_string(s->lastSeq) + "\n";
    out += "# HELP sentrova_server_maintenances Maintenances this server holds.\n"
           "# TYPE sentrova_server_maintenances gauge\n";
    out += "sentrova_server_maintenances " + std::to_string(heldCount) + "\n";
    out += "# HELP sentrova_server_scheduled_maintenances Maintenances scheduled.\n"
           "# TYPE sentrova_server_scheduled_maintenances gauge\n";
    out += "sentrova_server_scheduled_maintenances " + std::to_string(scheduled) + "\n";
    out += "# HELP sentrova_server_list_reloads_total Times the settings file was read again after a change.\n"
           "# TYPE sentrova_server_list_reloads_total counter\n";
    out += "sentrova_server_list_reloads_total " + std::to_string(listReloads.load()) + "\n";
    return out;
}
