#include "Probe.h"

#include <cstring>
#include <sstream>

#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>

namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

MetricFamily Family(const char* name, const char* help, MetricType type, double value,
                    std::vector<ClientMetric::Label> labels = {})
{
    ClientMetric m;
    m.label = std::move(labels);
    if (type == MetricType::Counter)
        m.counter.value = value;
    else
        m.gauge.value = value;
    return MetricFamily{name, help, type, {m}};
}

// Length of the valid UTF-8 sequence starting at p (at most `left` bytes), or 0.
size_t Utf8SequenceLength(const unsigned char* p, size_t left)
{
    const unsigned char c = p[0];
    size_t n;
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (c < 0x80)
        return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0)
            lo = 0xA0;  // no overlong forms
        if (c == 0xED)
            hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0)
            lo = 0x90;
        if (c == 0xF4)
            hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (left < n || p[1] < lo || p[1] > hi)
        return 0;
    for (size_t i = 2; i < n; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    return n;
}

}  // namespace

std::string CommPortLabel(const char* bytes, size_t size)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    const size_t length = strnlen(bytes, size);
    std::string out;
    for (size_t i = 0; i < length;) {
        const size_t n = Utf8SequenceLength(p + i, length - i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(bytes + i, n);
            i += n;
        }
    }
    return out;
}

TProbeResult ProbeFailure(const std::string& reason, const std::string& text)
{
    TProbeResult r;
    r.reason = reason;
    r.errorText = text;
    return r;
}

std::string RenderProbe(const TProbeResult& r)
{
    std::vector<MetricFamily> families;
    families.push_back(Family("sentrova_up",
                              "1 when the watchdog server answered the status request with a valid reply, else 0.",
                              MetricType::Gauge, r.up ? 1 : 0));
    if (r.up) {
        const TWDGStatus& s = r.status;
        families.push_back(Family("sentrova_info",
                                  "The comm port the watchdog server reports for the device; always 1.",
                                  MetricType::Gauge, 1,
                                  {{"comm_port", CommPortLabel(s.commPort, sizeof s.commPort)}}));
        families.push_back(Family("sentrova_resets_total",
                                  "Resets of the host counted by the device (cleared with its counters).",
                                  MetricType::Counter, s.resetsCount));
        families.push_back(Family("sentrova_triggers_total",
                                  "Triggers counted by the device (cleared with its counters).", MetricType::Counter,
                                  s.triggersCount));
        families.push_back(Family("sentrova_run_time_seconds", "Run time of the device, in seconds.",
                                  MetricType::Gauge, s.runTime));
        families.push_back(Family("sentrova_last_trigger_seconds",
                                  "Time since the device's last trigger, in seconds.", MetricType::Gauge,
                                  s.lastTriggerTime / 1000.0));
        families.push_back(Family("sentrova_trigger_time_seconds", "Trigger-time setting of the device, in seconds.",
                                  MetricType::Gauge, s.triggerTime / 1000.0));
        families.push_back(Family("sentrova_reset_time_seconds", "Reset-time setting of the device, in seconds.",
                                  MetricType::Gauge, s.resetTime / 1000.0));
        families.push_back(Family("sentrova_beeping", "1 when the device's beeping is on, else 0.", MetricType::Gauge,
                                  s.beeping == 1 ? 1 : 0));
        families.push_back(Family("sentrova_stop_resets", "1 when the device's resets are stopped, else 0.",
                                  MetricType::Gauge, s.stopResets == 1 ? 1 : 0));
        families.push_back(Family("sentrova_log_entries", "Entries in the device's reset log.", MetricType::Gauge,
                                  s.logEntries));
    }
    families.push_back(Family("sentrova_probe_duration_seconds", "How long the probe took, in seconds.",
                              MetricType::Gauge, r.durationSeconds));
    std::ostringstream out;
    prometheus::TextSerializer().Serialize(out, families);
    return out.str();
}
