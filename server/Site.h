// The site one sentrova-server watches: the settings file's list, polled
// once through the core's fleet unit, its journal and audit trail under the
// server's state directory, the maintenances it holds (started through it,
// at a time, once or again and again; taken over again after a restart),
// and the device actions its clients ask for. One thread drives it (the
// round every 100 ms); the HTTP handlers ask it from their own threads.
#ifndef SENTROVA_SERVER_SITE_H
#define SENTROVA_SERVER_SITE_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "ActionLog.h"
#include "Fleet.h"
#include "History.h"
#include "HookRunner.h"
#include "MaintenanceHolder.h"
#include "Schedule.h"
#include "ServerConfig.h"
#include "WdTarget.h"

using TJson = nlohmann::ordered_json;

// The program name the server's lines carry.
constexpr const char* SERVER_PROGRAM = "sentrova-server";
// The lock file in the state directory: one server per state directory.
constexpr const char* SERVER_LOCK_FILE = "server.lock";
// The scheduled maintenances, in the state directory.
constexpr const char* SCHEDULES_FILE = "schedules.json";
// Where fetched reset logs are saved, under the state directory.
constexpr const char* SAVED_LOGS_DIR = "logs";
// Ended maintenances remembered, so that ending one again is told apart from an unknown id.
constexpr size_t ENDED_REMEMBERED = 10000;

// One watchdog of the list, as the server polls it.
struct TSiteWatchdog {
    uint64_t key = 0;
    std::string name;
    std::string host;
    uint16_t port = 0;
    std::string address;  // HostPortText
    std::string problem;  // not empty: it cannot be polled, and why
};

// A maintenance asked for through the API or the command line.
struct TMaintenanceAsk {
    std::vector<std::string> watchdogs;  // names (or HOST:PORT of listed ones)
    int64_t startUnixMs = 0;             // 0: now
    int64_t seconds = 0;                 // how long each time
    TRepeat repeat;
    std::string reason;
    std::string user;  // who asked
};

// A scheduled maintenance: its next start, and how it repeats.
struct TScheduled {
    std::string id;
    std::vector<std::string> watchdogs;
    int64_t firstUnixMs = 0;
    int64_t nextUnixMs = 0;
    int64_t seconds = 0;
    TRepeat repeat;
    std::string reason;
    std::string user;
    int64_t createdUnixMs = 0;
};

// What an API call comes to: the HTTP status, and the reply's JSON (the
// error text for a status of 400 and above).
struct TSiteAnswer {
    int status = 200;
    TJson body;
    static TSiteAnswer Error(int status, const std::string& text);
};

// Which events a client asks for.
struct TEventQuery {
    bool hasSince = false;
    uint64_t since = 0;        // ids above it
    int64_t sinceUnixMs = -1;  // at or after it; -1: any
    std::string watchdog;      // a name or an address; empty: all
    std::string kind;          // empty: all
    size_t limit = 1000;
};
constexpr size_t EVENTS_LIMIT_MAX = 10000;

class TSite {
public:
    explicit TSite(TServerConfig config);
    ~TSite();  // Stop()
    TSite(const TSite&) = delete;
    TSite& operator=(const TSite&) = delete;

    // Why a program of hooks: cannot run; empty when each can (said before
    // anything is polled: the first event may come days later).
    std::string HookProblems() const;

    // Takes the state directory (false when another server holds it),
    // reads the list, takes over the maintenances this server held before
    // it last stopped, reads the schedules and starts the round.
    bool Open(std::string& error);
    // Ends the round and the polls; running maintenances keep their
    // records and are taken over at the next start.
    void Stop();

    const TServerConfig& Config() const { return config; }
    TFleet& Fleet() { return *fleet; }
    std::string JournalPath() const;
    std::string StateDir() const { return config.stateDir; }

    // The list as read last.
    std::vector<TSiteWatchdog> Watchdogs() const;
    // A watchdog by its name or by the HOST:PORT of a listed one: 200, 404
    // (no such), 409 (two share the name).
    TSiteAnswer Find(const std::string& text, TSiteWatchdog& watchdog) const;

    // The API's JSON.
    TJson FleetJson() const;
    TSiteAnswer WatchdogJson(const std::string& name) const;
    TJson RowJson(const TFleetRow& row, int64_t nowMs, int64_t nowUnixMs) const;
    TSiteAnswer Events(const TEventQuery& query) const;
    // An event as the API gives it: the journal's object with its id.
    static TJson EventJson(const TFleetEvent& event);
    TSiteAnswer History(int days, const std::vector<std::string>& watchdogs) const;
    // The history of the periods `bounds` with its time lines, as
    // HistoryTimelineJson writes it (its files named without their
    // directory); empty when `cancel` was raised before it was summed.
    std::string HistoryTimeline(std::vector<int64_t> bounds, const std::vector<std::string>& watchdogs,
                                const std::atomic<bool>* cancel) const;

    // Maintenances. Start waits (bounded) for the switch of every watchdog.
    TSiteAnswer StartMaintenance(const TMaintenanceAsk& ask);
    TSiteAnswer EndMaintenance(const std::string& id, const std::string& user);
    // A running one's end moved (`ask.seconds` from now), or a schedule
    // given new times, repetition or reason (what `ask` sets; the rest kept).
    struct TChange {
        bool hasEnd = false;
        int64_t endUnixMs = 0;  // running: the new end
        bool hasStart = false;
        int64_t startUnixMs = 0;
        bool hasSeconds = false;
        int64_t seconds = 0;
        bool hasRepeat = false;
        TRepeat repeat;
        bool hasReason = false;
        std::string reason;
    };
    TSiteAnswer ChangeMaintenance(const std::string& id, const TChange& change, const std::string& user);
    TJson MaintenancesJson() const;

    // Device actions, on the calling thread; each in the audit trail with `user`.
    TSiteAnswer ReadStatus(const std::string& name, const std::string& user);
    TSiteAnswer SetSettings(const std::string& name, const std::vector<struct TSettingValue>& values,
                            const std::string& user);
    TSiteAnswer ResetHost(const std::string& name, const std::string& user);
    TSiteAnswer ClearCounters(const std::string& name, const std::string& user);
    TSiteAnswer FetchLog(const std::string& name, const std::string& user);
    TSiteAnswer ClearLog(const std::string& name, const std::string& user);

    // The fleet's metrics as Prometheus text.
    std::string MetricsText() const;

    // Counters of the server itself.
    uint64_t Rounds() const { return rounds.load(); }
    uint64_t ListReloads() const { return listReloads.load(); }

    // The event id the journal's newest line of this server carried at start.
    uint64_t EventIdBase() const { return idBase; }
    uint64_t EventId(const TFleetEvent& e) const;

private:
    // The watchdogs asked for by name or HOST:PORT, the listed ones' addresses too.
    THistoryFilter HistoryFilter(const std::vector<std::string>& watchdogs) const;
    struct THeld {
        std::unique_ptr<TMaintenanceHolder> holder;
        std::string scheduleId;
        std::string endedByUser;
    };

    bool Lock(std::string& error);
    bool ReadList(bool initial, std::string& error);
    void Round();
    void Loop();
    void DriveMaintenances(int64_t nowUnixMs);
    void StartDue(int64_t nowUnixMs);
    bool SaveSchedules(std::string& error);  // with maintLock held
    void LoadSchedules();
    void Audit(TActionRecord record, const TSiteWatchdog& w, const std::string& user);
    // With maintLock held: the watchdog's running maintenance (ours or
    // another's that lives); empty when none.
    std::string CoveringMaintenance(const std::string& address) const;
    TSiteAnswer Resolve(const std::vector<std::string>& names, std::vector<TSiteWatchdog>& out) const;
    TSiteAnswer HoldNow(const std::vector<TSiteWatchdog>& list, int64_t plannedEnd, const std::string& reason,
                        const std::string& user, const std::string& scheduleId, bool wait);
    TJson HeldJson(const THeld& held) const;

    TServerConfig config;
    std::unique_ptr<TFleet> fleet;
    TActionLog actions;
    int lockFd = -1;
    uint64_t idBase = 0;

    mutable std::mutex listLock;  // guards list, byName, byAddress, listStamp
    std::vector<TSiteWatchdog> list;
    std::unordered_map<std::string, std::vector<size_t>> byName;
    std::unordered_map<std::string, size_t> byAddress;
    std::string listStamp;  // of the settings file as read last
    std::string listProblem;
    std::unordered_map<std::string, uint64_t> keys;  // name + address -> key, lasting across reloads
    uint64_t nextKey = 1;

    mutable std::mutex maintLock;  // guards held, ended, schedules, registry
    std::condition_variable maintChanged;
    std::vector<THeld> held;
    std::deque<std::string> ended;
    std::vector<TScheduled> schedules;
    TMaintenanceRegistry registry;
    bool maintenancesChanged = false;

    // One runner per program of hooks:, driven by the round.
    std::vector<std::unique_ptr<THookRunner>> hooks;

    std::thread loop;
    std::mutex stopLock;
    std::condition_variable stopWake;
    bool stopping = false;
    std::atomic<uint64_t> rounds{0};
    std::atomic<uint64_t> listReloads{0};
};

#endif
