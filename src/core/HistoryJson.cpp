// The history with its time lines, to JSON and back.
#include "HistoryJson.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::json;
using ordered = nlohmann::ordered_json;

// A name's place in this table is the number of its THistorySpanKind: the writer indexes by the
// kind and the reader casts the found index back. The order must follow the enum, and a larger
// HISTORY_SPAN_KINDS needs another name here, or the array is filled up with null pointers.
const char* const kSpanKinds[HISTORY_SPAN_KINDS] = {"no_contact", "resets_stopped", "triggers_stopped",
                                                    "maintenance"};

// Takes any JSON integer that fits int64_t. A number with a fraction or exponent, such as 5.0, is
// held as floating point and refused. `out` stays untouched on failure.
bool Signed(const json& v, int64_t& out)
{
    if (!v.is_number_integer())
        return false;
    // Without this check a value above the int64_t range would wrap: 9223372036854775808 would
    // come out negative.
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return false;
    out = v.get<int64_t>();
    return true;
}

// The parser holds non-negative integers as unsigned and negative ones as signed, so -1 fails the
// type check. `most` is itself still allowed.
bool Unsigned(const json& v, uint64_t& out, uint64_t most = std::numeric_limits<uint64_t>::max())
{
    if (!v.is_number_unsigned() || v.get<uint64_t>() > most)
        return false;
    out = v.get<uint64_t>();
    return true;
}

// The member `key` of the object `j`, or null when it has none.
const json* Member(const json& j, const char* key)
{
    const auto it = j.find(key);
    // The pointer leads into `j` and holds only while `j` lives unchanged. A member whose value is
    // null still gives a pointer, which is how reach_ms tells null from absent.
    return it == j.end() ? nullptr : &*it;
}

bool SignedAt(const json& j, const char* key, int64_t& out)
{
    const json* v = Member(j, key);
    return v != nullptr && Signed(*v, out);
}

bool UnsignedAt(const json& j, const char* key, uint64_t& out)
{
    const json* v = Member(j, key);
    return v != nullptr && Unsigned(*v, out);
}

bool TextAt(const json& j, const char* key, std::string& out)
{
    const json* v = Member(j, key);
    if (v == nullptr || !v->is_string())
        return false;
    out = v->get<std::string>();
    return true;
}

bool BoolAt(const json& j, const char* key, bool& out)
{
    const json* v = Member(j, key);
    if (v == nullptr || !v->is_boolean())
        return false;
    out = v->get<bool>();
    return true;
}

// Appends to `out`, which may hold the first few texts when a later one fails; the caller drops
// its whole THistory then.
bool Texts(const json& j, const char* key, std::vector<std::string>& out)
{
    const json* v = Member(j, key);
    if (v == nullptr || !v->is_array())
        return false;
    for (const json& t : *v) {
        if (!t.is_string())
            return false;
        out.push_back(t.get<std::string>());
    }
    return true;
}

// Shared by the query parser and the JSON reader, so both accept the same ranges. A period lies
// between two neighbouring bounds: 2 bounds make 1 period, 367 make 366.
bool CheckBounds(const std::vector<int64_t>& bounds, std::string& error)
{
    if (bounds.size() < 2 || bounds.size() > HISTORY_PERIODS_MAX + 1) {
        error = "give 2 to " + std::to_string(HISTORY_PERIODS_MAX + 1) + " bounds (1 to " +
                std::to_string(HISTORY_PERIODS_MAX) + " periods)";
        return false;
    }
    // Equal neighbours are refused as well, so no period has zero length: 0, 10, 10 fails at k =
    // 2.
    for (size_t k = 1; k < bounds.size(); ++k)
        if (bounds[k] <= bounds[k - 1]) {
            error = "each bound must come after the one before";
            return false;
        }
    if (bounds.back() - bounds.front() > HISTORY_RANGE_MAX_MS) {
        error = "the range may span at most 3660 days";
        return false;
    }
    return true;
}

// Fills `w` in place and may leave it half filled on failure. `periods` must be at least 1,
// because `periods - 1` is the highest index accepted and would wrap at zero.
bool Watchdog(const json& j, size_t periods, THistoryWatchdog& w, std::string& error)
{
    if (!j.is_object() || !TextAt(j, "name", w.name) || !TextAt(j, "address", w.address) ||
        !UnsignedAt(j, "total_resets", w.totalResets)) {
        error = "a watchdog without its name, address or total";
        return false;
    }
    // Every period starts at zero because the writer leaves out the periods in which nothing
    // happened.
    w.periods.assign(periods, THistoryCounts());
    const json* counts = Member(j, "counts");
    const json* resets = Member(j, "resets");
    const json* spans = Member(j, "spans");
    if (counts == nullptr || !counts->is_array() || resets == nullptr || !resets->is_array() || spans == nullptr ||
        !spans->is_array()) {
        error = "a watchdog without counts, resets or spans";
        return false;
    }
    // A row is [period, resets, contact lost, ms without contact, triggers stopped]:
    // [2,5,1,60000,0] sets the third period. A second row for the same period overwrites the
    // first.
    for (const json& c : *counts) {
        uint64_t p = 0;
        uint64_t lost = 0;
        uint64_t stopped = 0;
        int64_t ms = 0;
        if (!c.is_array() || c.size() != 5 || !Unsigned(c[0], p, periods - 1)) {
            error = "a count outside the periods";
            return false;
        }
        THistoryCounts& out = w.periods[static_cast<size_t>(p)];
        // The two 32-bit counts are read into 64-bit locals with their maximum as the limit, so
        // the casts below cut nothing off.
        if (!Unsigned(c[1], out.resets) || !Unsigned(c[2], lost, std::numeric_limits<uint32_t>::max()) ||
            !Signed(c[3], ms) || ms < 0 || !Unsigned(c[4], stopped, std::numeric_limits<uint32_t>::max())) {
            error = "a count that is not a number of its kind";
            return false;
        }
        out.contactLost = static_cast<uint32_t>(lost);
        out.msWithoutContact = ms;
        out.triggersStopped = static_cast<uint32_t>(stopped);
    }
    for (const json& m : *resets) {
        THistoryMark mark;
        if (!m.is_object() || !SignedAt(m, "unix_ms", mark.unixMs) || !UnsignedAt(m, "resets", mark.resets) ||
            !BoolAt(m, "from_device", mark.fromDevice) || !TextAt(m, "text", mark.text)) {
            error = "a reset mark without its time, count, origin or text";
            return false;
        }
        w.resets.push_back(std::move(mark));
    }
    for (const json& s : *spans) {
        THistorySpan span;
        std::string kind;
        if (!s.is_object() || !TextAt(s, "kind", kind) || !SignedAt(s, "from_ms", span.fromMs) ||
            !SignedAt(s, "to_ms", span.toMs) || !BoolAt(s, "open", span.open) || !TextAt(s, "text", span.text)) {
            error = "a span without its kind, times or text";
            return false;
        }
        // Linear search by name: "resets_stopped" ends with k = 1. Reaching HISTORY_SPAN_KINDS
        // means no name matched, and that refuses the whole history, not just this span.
        int k = 0;
        while (k < HISTORY_SPAN_KINDS && kind != kSpanKinds[k])
            ++k;
        if (k == HISTORY_SPAN_KINDS) {
            error = "a span of an unknown kind \"" + kind + "\"";
            return false;
        }
        span.kind = static_cast<THistorySpanKind>(k);
        w.spans.push_back(std::move(span));
    }
    return true;
}

}  // namespace

// Collects into a local vector and hands it over only after CheckBounds agrees, so `bounds` is
// unchanged on failure.
bool ParseHistoryBounds(const std::string& text, std::vector<int64_t>& bounds, std::string& error)
{
    std::vector<int64_t> parsed;
    size_t at = 0;
    // With `<=` an empty text or a trailing comma still yields a last, empty part, which is
    // refused. For "10,20" `at` goes 0, 3, 6 and the loop ends.
    while (at <= text.size()) {
        const size_t comma = std::min(text.find(',', at), text.size());
        const std::string part = text.substr(at, comma - at);
        // strtoll would accept signs and leading spaces; only digits get past here. The largest
        // int64_t has 19 digits, so a longer part is refused unread.
        if (part.empty() || part.size() > 19 || part.find_first_not_of("0123456789") != std::string::npos) {
            error = "'" + part.substr(0, 24) + "' is not a time in Unix milliseconds";
            return false;
        }
        // Stops at the 368th part, so an overlong list is not collected to its end first.
        if (parsed.size() > HISTORY_PERIODS_MAX) {
            error = "give 2 to " + std::to_string(HISTORY_PERIODS_MAX + 1) + " bounds (1 to " +
                    std::to_string(HISTORY_PERIODS_MAX) + " periods)";
            return false;
        }
        // strtoll sets errno on overflow but does not clear it on success. 9999999999999999999 has
        // only 19 digits and is still too large.
        errno = 0;
        const long long v = std::strtoll(part.c_str(), nullptr, 10);
        if (errno != 0) {
            error = "'" + part + "' is too large";
            return false;
        }
        parsed.push_back(v);
        at = comma + 1;
    }
    if (!CheckBounds(parsed, error))
        return false;
    bounds = std::move(parsed);
    return true;
}

// Writes what ParseHistoryBounds reads, without checking it. The text is empty only before the
// first bound, so {0, 5} gives "0,5".
std::string HistoryBoundsText(const std::vector<int64_t>& bounds)
{
    std::string text;
    for (int64_t b : bounds)
        text += (text.empty() ? "" : ",") + std::to_string(b);
    return text;
}

std::string HistoryTimelineJson(const THistory& h)
{
    ordered out;
    out["bounds"] = h.bounds;
    out["now_ms"] = h.nowMs;
    // INT64_MAX goes out as null; on null the reader leaves reachMs as a new THistory has it.
    out["reach_ms"] = h.reachMs == INT64_MAX ? ordered() : ordered(h.reachMs);
    out["damaged_lines"] = h.damagedLines;
    out["files"] = h.files;
    out["problems"] = h.problems;
    ordered watchdogs = ordered::array();
    for (const THistoryWatchdog& w : h.watchdogs) {
        ordered counts = ordered::array();
        for (size_t p = 0; p < w.periods.size(); ++p) {
            const THistoryCounts& c = w.periods[p];
            // The row carries its period's index, so the reader can place it although empty
            // periods are missing.
            if (c.resets != 0 || c.contactLost != 0 || c.msWithoutContact != 0 || c.triggersStopped != 0)
                counts.push_back({p, c.resets, c.contactLost, c.msWithoutContact, c.triggersStopped});
        }
        ordered resets = ordered::array();
        // A list made up of pairs that begin with a string becomes a JSON object; the plain
        // numbers of a count row above become an array.
        for (const THistoryMark& m : w.resets)
            resets.push_back(
                {{"unix_ms", m.unixMs}, {"resets", m.resets}, {"from_device", m.fromDevice}, {"text", m.text}});
        ordered spans = ordered::array();
        for (const THistorySpan& s : w.spans)
            spans.push_back({{"kind", kSpanKinds[static_cast<int>(s.kind)]},
                             {"from_ms", s.fromMs},
                             {"to_ms", s.toMs},
                             {"open", s.open},
                             {"text", s.text}});
        watchdogs.push_back({{"name", w.name},
                             {"address", w.address},
                             {"total_resets", w.totalResets},
                             {"counts", std::move(counts)},
                             {"resets", std::move(resets)},
                             {"spans", std::move(spans)}});
    }
    out["watchdogs"] = std::move(watchdogs);
    // An indent of -1 gives no line breaks, and those inside texts are escaped, so the answer is
    // one line. Invalid UTF-8 is replaced, where the default handler would throw.
    return out.dump(-1, ' ', false, ordered::error_handler_t::replace) + "\n";
}

bool HistoryFromTimelineJson(const std::string& text, THistory& history, std::string& error)
{
    // With exceptions off, broken text gives a discarded value, which is no object and so fails
    // the next test.
    const json j = json::parse(text, nullptr, false);
    if (!j.is_object()) {
        error = "the history is not a JSON object";
        return false;
    }
    THistory h;
    const json* bounds = Member(j, "bounds");
    if (bounds == nullptr || !bounds->is_array()) {
        error = "the history has no bounds";
        return false;
    }
    for (const json& b : *bounds) {
        int64_t v = 0;
        if (!Signed(b, v)) {
            error = "a bound that is not a time";
            return false;
        }
        h.bounds.push_back(v);
    }
    // Must come before the watchdogs: their counts are checked against the number of periods.
    if (!CheckBounds(h.bounds, error))
        return false;
    const json* reach = Member(j, "reach_ms");
    uint64_t damaged = 0;
    // reach_ms may be null but must be there.
    if (!SignedAt(j, "now_ms", h.nowMs) || reach == nullptr || (!reach->is_null() && !Signed(*reach, h.reachMs)) ||
        !UnsignedAt(j, "damaged_lines", damaged) || !Texts(j, "files", h.files) ||
        !Texts(j, "problems", h.problems)) {
        error = "the history lacks its time, reach, damaged lines or files";
        return false;
    }
    h.damagedLines = static_cast<size_t>(damaged);
    const json* watchdogs = Member(j, "watchdogs");
    if (watchdogs == nullptr || !watchdogs->is_array()) {
        error = "the history has no watchdogs";
        return false;
    }
    h.watchdogs.reserve(watchdogs->size());
    for (const json& w : *watchdogs) {
        h.watchdogs.emplace_back();
        // The entry is filled where it lies in the vector. One bad watchdog refuses the whole
        // history, and `history` is replaced only at the end.
        if (!Watchdog(w, h.Periods(), h.watchdogs.back(), error))
            return false;
    }
    history = std::move(h);
    return true;
}
