// Fuzzes the reading of a server's history answer and of a request's
// bounds: any bytes are either refused, leaving what was read before, or
// read into a history whose JSON reads back into the same JSON; bounds read
// are 2 to HISTORY_PERIODS_MAX + 1 rising times that read back the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "HistoryJson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    THistory h;
    h.nowMs = -7;  // what a refusal must leave
    std::string error;
    if (HistoryFromTimelineJson(bytes, h, error)) {
        FUZZ_CHECK(h.Periods() >= 1 && h.Periods() <= HISTORY_PERIODS_MAX);
        for (const THistoryWatchdog& w : h.watchdogs)
            FUZZ_CHECK(w.periods.size() == h.Periods());
        const std::string once = HistoryTimelineJson(h);
        THistory back;
        FUZZ_CHECK(HistoryFromTimelineJson(once, back, error));
        FUZZ_CHECK(HistoryTimelineJson(back) == once);
    } else {
        FUZZ_CHECK(!error.empty());
        FUZZ_CHECK(h.nowMs == -7 && h.bounds.empty());
    }

    std::vector<int64_t> bounds = {-7};
    error.clear();
    if (ParseHistoryBounds(bytes, bounds, error)) {
        FUZZ_CHECK(bounds.size() >= 2 && bounds.size() <= HISTORY_PERIODS_MAX + 1);
        for (size_t k = 1; k < bounds.size(); ++k)
            FUZZ_CHECK(bounds[k] > bounds[k - 1]);
        std::vector<int64_t> again;
        FUZZ_CHECK(ParseHistoryBounds(HistoryBoundsText(bounds), again, error));
        FUZZ_CHECK(again == bounds);
    } else {
        FUZZ_CHECK(!error.empty());
        FUZZ_CHECK(bounds == std::vector<int64_t>{-7});
    }
    return 0;
}
