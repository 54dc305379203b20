// Threshold ranges as monitoring plugins take them (-w/-c): "10", "10:",
// "~:10", "10:20", "@10:20", parsed once and applied to a measured value.
#ifndef SENTROVA_CLI_THRESHOLDS_H
#define SENTROVA_CLI_THRESHOLDS_H

#include <string>

#include "GlobalData.h"

struct TThresholdRange {
    bool set = false;     // false: no threshold given, never alerts
    std::string text;     // as given, for the performance data
    double start = 0;
    double end = 0;
    bool startInfinite = false;  // "~:"
    bool endInfinite = false;    // "N:"
    bool inside = false;         // "@": alert inside the range, not outside
};

// False with `error` for anything but the forms above (numbers may carry a
// sign and decimals; start must not exceed end).
bool ParseThresholdRange(const std::string& text, TThresholdRange& range, std::string& error);

// True when `value` is outside the range (inside it for "@").
bool RangeAlerts(const TThresholdRange& range, double value);

// Monitoring-plugin states; the value is the exit status.
enum TCheckState { csOk = 0, csWarning = 1, csCritical = 2, csUnknown = 3 };
const char* CheckStateName(TCheckState state);  // "OK", "WARNING", ...

// The state of a status: critical or warning when the resets count hits the
// range, and `stopResetsState` while the device's resets are stopped; the
// worst of these.
TCheckState JudgeStatus(const TWDGStatus& status, const TThresholdRange& warning,
                        const TThresholdRange& critical, TCheckState stopResetsState);

#endif
