// Run time split into a duration for display.
#include "DateTime.h"

namespace {
// Takes whole units off a run time from the largest down, each remainder feeding the next
// division.
constexpr uint32_t SecondsPerYear = 365u * 86400u;
constexpr uint32_t SecondsPerMonth = 30u * 86400u;
constexpr uint32_t SecondsPerDay = 86400u;
constexpr uint32_t SecondsPerHour = 3600u;
}  // namespace

void SecondsToDateTime(uint8_t* out, uint32_t seconds)
{
    if (out == nullptr)
        return;
    uint32_t r = seconds;
    // The cast loses nothing: 4294967295 seconds is 136 years.
    out[5] = static_cast<uint8_t>(r / SecondsPerYear);
    r %= SecondsPerYear;
    // Can reach 12: 364 days leave 12 months and 4 days.
    out[4] = static_cast<uint8_t>(r / SecondsPerMonth);
    r %= SecondsPerMonth;
    out[3] = static_cast<uint8_t>(r / SecondsPerDay);
    r %= SecondsPerDay;
    out[2] = static_cast<uint8_t>(r / SecondsPerHour);
    r %= SecondsPerHour;
    out[1] = static_cast<uint8_t>(r / 60u);
    out[0] = static_cast<uint8_t>(r % 60u);
}
