// Splits a run time in seconds into a duration for display: years of 365 days
// and months of 30 days, not a calendar date.
#ifndef SENTROVA_DATETIME_H
#define SENTROVA_DATETIME_H

#include <cstdint>

// out[0] seconds, out[1] minutes, out[2] hours, out[3] days, out[4] months,
// out[5] years (the order of the time fields in a reset-log entry).
// A null `out` is ignored.
void SecondsToDateTime(uint8_t* out, uint32_t seconds);

#endif
