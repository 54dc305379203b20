// Fuzzes the threshold ranges the monitoring check takes (-w/-c): any text
// either fails with a message or gives a range that is consistent, keeps its
// text, and judges values the way its bounds say. The same text as the
// window of --resets-within: a failure with a message, or a duration within
// its bounds made of digits and units only.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "CheckWindow.h"
#include "Thresholds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    int64_t seconds = -1;
    if (ParseWindow(text, seconds, error)) {
        FUZZ_CHECK(error.empty());
        FUZZ_CHECK(seconds >= 1 && seconds <= CHECK_WINDOW_SECONDS_MAX);
        FUZZ_CHECK(text.find_first_not_of("0123456789dhms") == std::string::npos);
        int64_t again = -1;
        FUZZ_CHECK(ParseWindow(text, again, error) && again == seconds);
    } else {
        FUZZ_CHECK(!error.empty());
        FUZZ_CHECK(seconds == -1);
    }
    TThresholdRange range;
    if (!ParseThresholdRange(text, range, error)) {
        FUZZ_CHECK(!error.empty());
        FUZZ_CHECK(!range.set);
        return 0;
    }
    FUZZ_CHECK(range.set);
    FUZZ_CHECK(range.text == text);
    FUZZ_CHECK(std::isfinite(range.start) && std::isfinite(range.end));
    FUZZ_CHECK(range.startInfinite || range.endInfinite || range.start <= range.end);
    FUZZ_CHECK(range.inside == (!text.empty() && text[0] == '@'));

    // Each bound and its neighbours are judged as the bounds say.
    for (double v : {range.start, range.end, range.start - 1, range.end + 1, 0.0, -1e300, 1e300}) {
        const bool within = (range.startInfinite || v >= range.start) && (range.endInfinite || v <= range.end);
        FUZZ_CHECK(RangeAlerts(range, v) == (range.inside ? within : !within));
    }
    // Parsing is a function of the text alone.
    TThresholdRange again;
    FUZZ_CHECK(ParseThresholdRange(text, again, error));
    FUZZ_CHECK(again.start == range.start && again.end == range.end && again.inside == range.inside &&
               again.startInfinite == range.startInfinite && again.endInfinite == range.endInfinite);
    return 0;
}
