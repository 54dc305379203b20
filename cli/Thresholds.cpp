/*
 * Turns a threshold argument into a TThresholdRange and judges a device's status by it.
 * ParseThresholdRange reads the text once, with ParseNumber for each finite bound; RangeAlerts
 * then tests a value against the stored bounds, and JudgeStatus applies that to the resets count,
 * critical before warning. JudgeStatus also relies on the numeric order of TCheckState, where a
 * worse state compares greater.
 */
#include "Thresholds.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {

bool ParseNumber(const std::string& text, double& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtod sets errno on overflow but never clears it, so an older error would make a good
    // number fail.
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (errno != 0 || end == nullptr || *end != '\0' || !std::isfinite(v))
        return false;
    // strtod also takes hex, "inf" and leading blanks; ranges are plain decimals.
    for (char c : text)
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
            return false;
    value = v;
    return true;
}

}  // namespace

bool ParseThresholdRange(const std::string& given, TThresholdRange& range, std::string& error)
{
    // Filled locally and copied to `range` only at the end, so a failed parse leaves the caller's
    // range as it was.
    TThresholdRange r;
    r.text = given;
    std::string text = given;
    if (!text.empty() && text[0] == '@') {
        r.inside = true;
        text.erase(0, 1);
    }
    const size_t colon = text.find(':');
    std::string startText;
    std::string endText;
    if (colon == std::string::npos) {
        endText = text;  // "10" is 0:10
    } else {
        startText = text.substr(0, colon);
        endText = text.substr(colon + 1);
    }
    if (startText == "~")
        r.startInfinite = true;
    else if (!startText.empty() && !ParseNumber(startText, r.start)) {
        error = "invalid range \"" + given + "\": bad start \"" + startText + "\"";
        return false;
    }
    if (endText.empty()) {
        // Without a colon an empty end means that no number was given ("" or "@"); with one, as in
        // "10:", the range is open above.
        if (colon == std::string::npos) {
            error = "invalid range \"" + given + "\": empty";
            return false;
        }
        r.endInfinite = true;
    } else if (!ParseNumber(endText, r.end)) {
        error = "invalid range \"" + given + "\": bad end \"" + endText + "\"";
        return false;
    }
    // A bare "-5" means 0:-5 and is refused here; "~:-5" has no finite start and passes.
    if (!r.startInfinite && !r.endInfinite && r.start > r.end) {
        error = "invalid range \"" + given + "\": start is greater than end";
        return false;
    }
    r.set = true;
    range = r;
    return true;
}

bool RangeAlerts(const TThresholdRange& r, double value)
{
    if (!r.set)
        return false;
    // Both bounds belong to the range: for "10", the value 10 raises nothing and 11 alerts, while
    // "@10:20" alerts at 10 and at 20.
    const bool aboveStart = r.startInfinite || value >= r.start;
    const bool belowEnd = r.endInfinite || value <= r.end;
    const bool within = aboveStart && belowEnd;
    return r.inside ? within : !within;
}

const char* CheckStateName(TCheckState state)
{
    switch (state) {
    case csOk:
        return "OK";
    case csWarning:
        return "WARNING";
    case csCritical:
        return "CRITICAL";
    case csUnknown:
        break;
    }
    return "UNKNOWN";
}

TCheckState JudgeStatus(const TWDGStatus& status, const TThresholdRange& warning,
                        const TThresholdRange& critical, TCheckState stopResetsState)
{
    TCheckState state = csOk;
    if (RangeAlerts(critical, status.resetsCount))
        state = csCritical;
    else if (RangeAlerts(warning, status.resetsCount))
        state = csWarning;
    // UNKNOWN is for no answer; an answer is judged OK, WARNING or CRITICAL.
    if (status.StopResetsOn() && stopResetsState != csUnknown && stopResetsState > state)
        state = stopResetsState;
    return state;
}
