// The maintenance metrics of a probe: whether a maintenance (resets stopped
// for planned work, see MaintenanceRecord) covers the watchdog, and until
// when, read from the records directory that `--maintenance-dir` names.
#ifndef SENTROVA_EXPORTER_MAINTENANCEMETRICS_H
#define SENTROVA_EXPORTER_MAINTENANCEMETRICS_H

#include <mutex>
#include <string>
#include <unordered_map>

#include "MaintenanceRecord.h"

class TMaintenanceMetrics {
public:
    // `directory`: the maintenance records; empty: no maintenance metrics.
    explicit TMaintenanceMetrics(const std::string& directory);

    // Exposition text for the watchdog at `address` (HostPortText):
    // sentrova_maintenance 1 or 0, and sentrova_maintenance_end_timestamp_seconds
    // while a maintenance with a planned end covers it. Empty without a
    // directory. Safe from any thread.
    std::string Render(const std::string& address);

private:
    const bool enabled;
    // Guards the registry (it caches what it read) and the covers made of it.
    std::mutex lock;
    TMaintenanceRegistry registry;
    uint64_t coversRead = UINT64_MAX;
    std::unordered_map<std::string, TMaintenanceCover> covers;
};

#endif
