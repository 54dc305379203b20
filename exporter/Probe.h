// One probe of one watchdog: a status request bounded by the scrape's
// deadline, and the text exposition of its outcome.
#ifndef SENTROVA_EXPORTER_PROBE_H
#define SENTROVA_EXPORTER_PROBE_H

#include <string>

#include "GlobalData.h"
#include "WdSession.h"

// The probe's outcome as exposition text: sentrova_up and the probe's
// duration (`outcome.seconds`) always, the device's values only when a valid
// reply came. The result label of a failure is WdErrorName(outcome.error).
std::string RenderProbe(const TWdOutcome& outcome);

#endif
