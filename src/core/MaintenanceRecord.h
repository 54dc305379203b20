// A maintenance: resets stopped on some watchdogs for a time, or for as long
// as a command runs, and always turned back afterwards. What every program
// shares: the duration's text, the switch of stop resets on one watchdog with
// its read-back, the record of each running maintenance in the state
// directory (so that `watch` and the Overview see one that another program of
// the same user holds), and its lines in the journal and the audit trail.
#ifndef SENTROVA_MAINTENANCERECORD_H
#define SENTROVA_MAINTENANCERECORD_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ActionLog.h"
#include "Journal.h"
#include "WdSession.h"

// ---- Durations and times --------------------------------------------------

// The longest maintenance: a typo ("900h") must not stop resets for a month.
constexpr int64_t MAINTENANCE_SECONDS_MAX = 7 * 24 * 3600;

// "90" (seconds), "90s", "30m", "2h", "1h30m", "1h30m15s": hours, minutes and
// seconds in that order, each at most once. False with `error` for anything
// else, for 0 and for more than MAINTENANCE_SECONDS_MAX.
bool ParseDuration(const std::string& text, int64_t& seconds, std::string& error);
// "1 h 12 m", "4 m 5 s", "45 s".
std::string DurationText(int64_t seconds);
// The local time of day "14:30", with the date in front ("2026-12-17 14:30")
// when it is not on the day of `nowUnixMs`, with the seconds ("14:30:05")
// when it is less than 10 minutes ahead.
std::string LocalClockText(int64_t unixMs, int64_t nowUnixMs);

// ---- The record of a running maintenance ----------------------------------

struct TMaintenanceTarget {
    std::string watchdog;  // the list's name; empty for a bare HOST:PORT
    std::string address;   // HostPortText()
    bool foundStopped = false;  // resets were stopped before: they stay so
};

struct TMaintenance {
    std::string id;       // unique; also the record's file name
    std::string user;     // who holds it, on which machine, with which program
    std::string host;
    std::string program;  // "sentrova-cli", "sentrova"
    int64_t pid = 0;
    std::string bootId;         // of the holder's machine when it began
    uint64_t processStart = 0;  // the holder's start in clock ticks since boot
    std::string reason;
    int64_t startUnixMs = 0;
    int64_t plannedEndUnixMs = 0;  // 0: it ends when a command ends
    bool abandoned = false;  // its holder gave up turning resets back on
    std::vector<TMaintenanceTarget> targets;

    // "alice@build1 (sentrova-cli)".
    std::string By() const;
    const TMaintenanceTarget* Find(const std::string& address) const;
};

std::string MaintenanceToJson(const TMaintenance& m);
bool MaintenanceFromJson(const std::string& text, TMaintenance& m);

// A new maintenance held by this process of `program`: id, user, machine,
// process and start time filled in.
TMaintenance NewMaintenance(const char* program, int64_t nowUnixMs);

// `m` held from now on by this process (pid, start and boot stamped again):
// a server restarted takes over the maintenances it held before.
void HoldInThisProcess(TMaintenance& m);

enum class THolderState {
    Alive,
    Gone,    // its process ended (killed, a reboot) or it gave up: nobody ends it
    Unknown  // held on another machine: only its planned end says anything
};
THolderState HolderState(const TMaintenance& m);

// The maintenances of this user in <state directory>/maintenance, one file
// each, written whole (AtomicFile). The holder writes its record before it
// stops any resets and removes it after it turned them back.
class TMaintenanceRegistry {
public:
    explicit TMaintenanceRegistry(std::string stateDirectory = StateDirectory());
    // The records in `directory` itself (a reader given the directory, such
    // as the exporter); empty: none.
    static TMaintenanceRegistry AtDirectory(std::string directory);

    const std::string& Directory() const { return directory; }
    bool Save(const TMaintenance& m, std::string& error);
    bool Remove(const std::string& id, std::string& error);  // a missing record is no error

    // Every readable record (a damaged file is skipped). Read again only
    // when the directory changed or a second passed, so asking each round is cheap.
    const std::vector<TMaintenance>& Records();
    // Goes up each time Records() read the directory again.
    uint64_t Generation() const { return generation; }

    // Takes `addresses` out of the records nobody ends any more (holder gone
    // or abandoned): a new maintenance of them replaces the old one. A record
    // left without watchdogs is removed.
    void Sweep(const std::vector<std::string>& addresses);

private:
    std::string directory;
    std::vector<TMaintenance> records;
    int64_t readMtime = 0;  // the directory's, in ns
    std::chrono::steady_clock::time_point readAt;
    bool everRead = false;
    uint64_t generation = 0;
};

// What a watcher needs of the maintenance that covers one watchdog.
struct TMaintenanceCover {
    std::string id;
    std::string by;
    std::string reason;
    int64_t plannedEndUnixMs = 0;  // 0: until a command ends
    bool holderGone = false;       // nobody will end it
    bool foundStopped = false;     // resets were stopped before it began

    TMaintenanceNote Note() const;
};

// The maintenance covering each address (HostPortText). Where several cover
// one, a held one before one nobody ends, then the later planned end.
std::unordered_map<std::string, TMaintenanceCover> MaintenanceCovers(const std::vector<TMaintenance>& records);

// "Maintenance until 14:30", "Maintenance until the command ends".
std::string MaintenanceStateText(const TMaintenanceCover& cover, int64_t nowUnixMs);

// ---- Switching one watchdog ----------------------------------------------------

// A watchdog that does not answer at a maintenance's end is asked again this
// often...
constexpr int MAINTENANCE_RETRY_SECONDS = 5;
// ...for this long, then given up (its resets stay stopped, and its record
// says that nobody will end it).
constexpr int MAINTENANCE_RETRY_LIMIT_SECONDS = 600;

struct TResetsSwitch {
    enum class Result {
        Switched,    // sent, and the device reports it
        Already,     // the device was so already: nothing sent
        NotApplied,  // sent and acknowledged, but the device reports the other value
        Failed,      // no status, no acknowledgement or no read-back
        TakenOver    // an end not tried: someone else switched it during the maintenance
    };
    Result result = Result::Failed;
    bool answered = false;      // the status read first came
    bool foundStopped = false;  // what it said (when answered)
    bool sent = false;          // the switch went out (perhaps unacknowledged)
    TWDGStatus after;           // the status read back, or the first one for Already
    std::string error;          // NotApplied and Failed: one line for an operator

    bool Ok() const { return result == Result::Switched || result == Result::Already || result == Result::TakenOver; }
};

// Reads the status, then, unless resets are already as wanted, sends stop
// resets alone (`stop`: on) and reads it back, all on `session`.
TResetsSwitch SwitchResets(TWdSession& session, bool stop);

// SwitchResets on many watchdogs at once, on a few threads of its own, so
// that a window is never held up by them.
class TResetsSwitchJob {
public:
    struct Item {
        std::string host;
        uint16_t port = 0;
        bool stop = false;
    };

    TResetsSwitchJob(std::vector<Item> items, std::chrono::milliseconds timeout, unsigned threads = 8);
    ~TResetsSwitchJob();  // cancels what still runs and joins
    TResetsSwitchJob(const TResetsSwitchJob&) = delete;
    TResetsSwitchJob& operator=(const TResetsSwitchJob&) = delete;

    bool Done() const { return finished.load() == items.size(); }
    // One result per item, in the items' order; complete once Done.
    std::vector<TResetsSwitch> Results() const;
    void Cancel();

private:
    void Work();

    std::vector<Item> items;
    std::chrono::milliseconds timeout;
    std::atomic<size_t> next{0};
    std::atomic<size_t> finished{0};
    std::atomic<bool> cancelled{false};
    // Guards `results` and `running` (the sessions in use, for Cancel).
    mutable std::mutex lock;
    std::vector<TResetsSwitch> results;
    std::vector<TWdSession*> running;
    std::vector<std::thread> threads;
};

// ---- Its lines in the journal and the audit trail -------------------------------

// Why a maintenance ended, as the lines store it.
constexpr const char* MAINTENANCE_END_DURATION = "duration";
constexpr const char* MAINTENANCE_END_COMMAND = "command";
constexpr const char* MAINTENANCE_END_OPERATOR = "operator";
constexpr const char* MAINTENANCE_END_CLOSE = "close";
constexpr const char* MAINTENANCE_END_START_FAILED = "start_failed";
// A signal's name ("SIGTERM") is stored as it is.

// The note of `m` for its lines; `result` per watchdog.
TMaintenanceNote MaintenanceNote(const TMaintenance& m, const std::string& result,
                                 const std::string& endedBy = std::string());

// The result word of a start or an end for one watchdog ("stopped",
// "found_stopped", "resumed", "resumed_already", "taken_over",
// "left_stopped", "still_stopped", "rolled_back").
std::string StartResult(const TResetsSwitch& sw);
std::string EndResult(const TResetsSwitch& sw);

// The journal's maintenance_started and maintenance_ended lines of one watchdog.
TJournalEntry MaintenanceStartedEntry(const TMaintenance& m, const TMaintenanceTarget& target,
                                      const TResetsSwitch& sw, int64_t nowUnixMs);
// `sw` null: nothing was sent (the watchdog was left stopped as found).
TJournalEntry MaintenanceEndedEntry(const TMaintenance& m, const TMaintenanceTarget& target, const TResetsSwitch* sw,
                                    const std::string& endedBy, int64_t nowUnixMs);

// The audit trail's maintenance_start and maintenance_end records of one
// watchdog (the program stamps where and who).
TActionRecord MaintenanceStartAction(const TMaintenance& m, const TResetsSwitch& sw);
TActionRecord MaintenanceEndAction(const TMaintenance& m, const TMaintenanceTarget& target, const TResetsSwitch* sw,
                                   const std::string& endedBy);

// "SIGTERM" for 15, "signal 40" for one without a name.
std::string SignalName(int sig);

#endif
