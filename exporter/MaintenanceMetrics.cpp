/*
 * Turns the maintenance records of one directory into exposition text for a single watchdog
 * address. Each render asks the registry for its records, rebuilds the covers keyed by address
 * only when the registry's generation has moved, and copies out the two values it needs. The
 * metric families are then built and serialized after the lock is released.
 */
#include "MaintenanceMetrics.h"

#include <sstream>

#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>

TMaintenanceMetrics::TMaintenanceMetrics(const std::string& directory)
    : enabled(!directory.empty()), registry(TMaintenanceRegistry::AtDirectory(directory))
{
}

std::string TMaintenanceMetrics::Render(const std::string& address)
{
    if (!enabled)
        return std::string();
    bool covered = false;
    int64_t endUnixMs = 0;
    {
        const std::lock_guard<std::mutex> hold(lock);
        // Read again at most once a second, or when the directory changed.
        const std::vector<TMaintenance>& records = registry.Records();
        // Compared after Records(), so the generation belongs to the records just fetched.
        // coversRead starts at UINT64_MAX, which makes the first render build the covers.
        if (registry.Generation() != coversRead) {
            coversRead = registry.Generation();
            covers = MaintenanceCovers(records);
        }
        const auto it = covers.find(address);
        if (it != covers.end()) {
            covered = true;
            endUnixMs = it->second.plannedEndUnixMs;
        }
    }
    using prometheus::ClientMetric;
    using prometheus::MetricFamily;
    using prometheus::MetricType;
    std::vector<MetricFamily> families;
    ClientMetric on;
    on.gauge.value = covered ? 1 : 0;
    families.push_back(MetricFamily{"sentrova_maintenance",
                                    "1 while a maintenance covers the watchdog (its resets stopped for planned "
                                    "work, to be turned back), else 0.",
                                    MetricType::Gauge,
                                    {on}});
    // A maintenance that lasts as long as a command has no planned end.
    if (covered && endUnixMs > 0) {
        ClientMetric end;
        // The divisor is a double to keep the milliseconds: 1700000000500 becomes 1700000000.5.
        end.gauge.value = endUnixMs / 1000.0;
        families.push_back(MetricFamily{"sentrova_maintenance_end_timestamp_seconds",
                                        "The planned end of the maintenance covering the watchdog, Unix time.",
                                        MetricType::Gauge,
                                        {end}});
    }
    std::ostringstream out;
    prometheus::TextSerializer().Serialize(out, families);
    return out.str();
}
