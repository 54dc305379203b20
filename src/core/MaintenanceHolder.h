// One maintenance held by a program with an event loop (the Overview): its
// record written first, resets stopped on every watchdog at once on worker
// threads (all or none: a refusal switches the others back), turned back at
// the planned end or when asked, a watchdog that does not answer asked again
// every few seconds for a while. Nothing here waits: Poll advances it and
// hands over the lines for the journal and the audit trail.
#ifndef SENTROVA_MAINTENANCEHOLDER_H
#define SENTROVA_MAINTENANCEHOLDER_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MaintenanceRecord.h"

// A watchdog to hold in maintenance.
struct TMaintenanceWatchdog {
    std::string name;  // the list's name; empty for a bare HOST:PORT
    std::string host;
    uint16_t port = 0;
};

class TMaintenanceHolder {
public:
    using Clock = std::chrono::steady_clock;

    enum class Phase { Starting, Running, Ending, Retrying, Done };

    // What happened since the last Poll, for the caller to write.
    struct TLines {
        std::vector<TJournalEntry> journal;
        std::vector<TActionRecord> audit;  // stamped with program, watchdog and address
    };

    // Writes the record (in `registry`, which outlives this) and starts.
    // `plannedEndUnixMs` 0: until End. `user`: who it is for (a server's
    // client); empty: this process's login name.
    TMaintenanceHolder(const char* program, const std::vector<TMaintenanceWatchdog>& watchdogs,
                       int64_t plannedEndUnixMs, const std::string& reason, std::chrono::milliseconds timeout,
                       TMaintenanceRegistry& registry, const std::string& user = std::string());
    // Takes over `record`, a running maintenance whose holder is gone (the
    // same server before a restart): held by this process from now on, its
    // watchdogs as the record says they were found, ended at its planned
    // end, at the first Poll when that has passed. Null for a record it
    // cannot take (abandoned, no watchdog with a usable address).
    static std::unique_ptr<TMaintenanceHolder> Resume(TMaintenance record, std::chrono::milliseconds timeout,
                                                      TMaintenanceRegistry& registry);
    // Cancels the switching in flight. A maintenance not Done keeps its
    // record: its holder is gone, and watchers judge it so.
    ~TMaintenanceHolder();
    TMaintenanceHolder(const TMaintenanceHolder&) = delete;
    TMaintenanceHolder& operator=(const TMaintenanceHolder&) = delete;

    TLines Poll(int64_t nowUnixMs);

    // A new planned end (later or sooner; in the past: at the next Poll),
    // written to the record at once. False once it is ending or done.
    bool SetPlannedEnd(int64_t plannedEndUnixMs);
    // Resets back now (at the next Poll, or once the start is through).
    void End(const std::string& endedBy);
    // Ends it with resets left stopped: the record goes, the lines say so.
    void LeaveStopped(const std::string& endedBy);
    // A watchdog that did not answer at the end is not asked again: it is
    // given up at the next Poll.
    void GiveUpRetries() { givingUp = true; }

    Phase CurrentPhase() const { return phase; }
    bool Done() const { return phase == Phase::Done; }
    // The start was refused by a watchdog (and rolled back).
    bool StartFailed() const { return startFailed; }
    // After Done: the watchdogs whose resets could not be turned back.
    const std::vector<std::string>& StillStopped() const { return stillStopped; }
    const TMaintenance& Record() const { return record; }

private:
    TMaintenanceHolder(TMaintenanceRegistry& registry, std::chrono::milliseconds timeout);
    void BeginEnd(TLines& lines);
    void Ended(TLines& lines, size_t i, const TResetsSwitch* sw);
    void Finish(TLines& lines);
    void GiveUp(TLines& lines, int64_t nowUnixMs);
    TActionRecord Stamped(TActionRecord r, size_t i) const;

    TMaintenanceRegistry& registry;
    TMaintenance record;
    std::vector<TMaintenanceWatchdog> watchdogs;
    std::chrono::milliseconds timeout;
    Phase phase = Phase::Starting;
    std::unique_ptr<TResetsSwitchJob> job;
    std::vector<size_t> jobTargets;  // the record's targets the job works on, in its items' order
    std::vector<TResetsSwitch> started;
    std::vector<TResetsSwitch> lastEnd;  // the last attempt of each watchdog not yet back
    std::vector<size_t> pending;         // not yet back
    std::string endedBy;
    bool endRequested = false;
    bool leave = false;
    bool givingUp = false;
    bool startFailed = false;
    Clock::time_point firstFailure;
    Clock::time_point nextTry;
    std::vector<std::string> stillStopped;
};

#endif
