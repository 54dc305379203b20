// One probe of one watchdog: a status request bounded by the scrape's
// deadline, and the text exposition of its outcome.
#ifndef SENTROVA_EXPORTER_PROBE_H
#define SENTROVA_EXPORTER_PROBE_H

#include <string>

#include "GlobalData.h"
#include "WdClient.h"

struct TProbeResult {
    bool up = false;
    TWDGStatus status;       // valid only when up
    std::string reason;      // "ok", a WdErrorName() word, or "config"
    std::string errorText;   // one line for the log; empty when up
    double durationSeconds = 0;
};

// The probe's outcome as exposition text: sentrova_up and the probe's
// duration always, the device's values only when a valid reply came.
std::string RenderProbe(const TProbeResult& result);

// The device's raw comm-port bytes as valid UTF-8: valid sequences are kept,
// every other byte becomes U+FFFD. Label values must be UTF-8.
std::string CommPortLabel(const char* bytes, size_t size);

// The reason label of a failed client call.
TProbeResult ProbeFailure(const std::string& reason, const std::string& text);

#endif
