/*
 * Turns the outcome of one probe into the Prometheus text a scrape returns. Each value becomes a
 * metric family with a single sample, collected in order in a vector and serialized in one go at
 * the end. A successful probe adds the device's status between the up gauge and the duration; a
 * failed one yields just those two.
 */
#include "Probe.h"

#include <sstream>

#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>

#include "StatusFormat.h"

namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

MetricFamily Family(const char* name, const char* help, MetricType type, double value,
                    std::vector<ClientMetric::Label> labels = {})
{
    // The serializer reads the member that matches the family's type, so the value has to go into
    // that one. Types other than Counter land in the gauge; a histogram or summary would need its
    // own branch here.
    ClientMetric m;
    m.label = std::move(labels);
    if (type == MetricType::Counter)
        m.counter.value = value;
    else
        m.gauge.value = value;
    return MetricFamily{name, help, type, {m}};
}

}  // namespace

std::string RenderProbe(const TWdOutcome& r)
{
    std::vector<MetricFamily> families;
    families.push_back(Family("sentrova_up",
                              "1 when the watchdog server answered the status request with a valid reply, else 0.",
                              MetricType::Gauge, r.Ok() ? 1 : 0));
    // The status is read only after a valid reply. On failure its families are left out instead of
    // sent as 0, which a scraper could not tell from a real reading.
    if (r.Ok()) {
        const TWDGStatus& s = r.status;
        families.push_back(Family("sentrova_info",
                                  "The comm port the watchdog server reports for the device; always 1.",
                                  MetricType::Gauge, 1,
                                  {{"comm_port", DeviceText(s.commPort, sizeof s.commPort)}}));
        families.push_back(Family("sentrova_resets_total",
                                  "Resets of the host counted by the device (cleared with its counters).",
                                  MetricType::Counter, s.resetsCount));
        families.push_back(Family("sentrova_triggers_total",
                                  "Triggers counted by the device (cleared with its counters).", MetricType::Counter,
                                  s.triggersCount));
        families.push_back(Family("sentrova_run_time_seconds", "Run time of the device, in seconds.",
                                  MetricType::Gauge, s.runTime));
        // The status holds this time in milliseconds, as it does the trigger and reset times
        // below, while runTime above goes out undivided. Dividing by 1000.0 and not 1000 keeps the
        // fraction: 1500 becomes 1.5.
        families.push_back(Family("sentrova_last_trigger_seconds",
                                  "Time since the device's last trigger, in seconds.", MetricType::Gauge,
                                  s.lastTriggerTime / 1000.0));
        families.push_back(Family("sentrova_trigger_time_seconds", "Trigger-time setting of the device, in seconds.",
                                  MetricType::Gauge, s.triggerTime / 1000.0));
        families.push_back(Family("sentrova_reset_time_seconds", "Reset-time setting of the device, in seconds.",
                                  MetricType::Gauge, s.resetTime / 1000.0));
        families.push_back(Family("sentrova_beeping", "1 when the device's beeping is on, else 0.", MetricType::Gauge,
                                  s.BeepingOn() ? 1 : 0));
        families.push_back(Family("sentrova_stop_resets", "1 when the device's resets are stopped, else 0.",
                                  MetricType::Gauge, s.StopResetsOn() ? 1 : 0));
        families.push_back(Family("sentrova_log_entries", "Entries in the device's reset log.", MetricType::Gauge,
                                  s.logEntries));
    }
    // Outside the branch, so a failed probe also shows how long it took.
    families.push_back(Family("sentrova_probe_duration_seconds", "How long the probe took, in seconds.",
                              MetricType::Gauge, r.seconds));
    std::ostringstream out;
    prometheus::TextSerializer().Serialize(out, families);
    return out.str();
}
