/*
 * Turns the texts of a maintenance's time and repetition into numbers and back, and finds the next
 * start of a repetition. ParseWhen yields Unix milliseconds and ParseRepeat a kind with a set of
 * weekday bits; NextStart takes both and walks the local calendar day by day, and RepeatText
 * writes a repetition back as text. Calendar arithmetic goes through std::tm and mktime rather
 * than through adding 24 hours, because a local day can last 23 or 25 hours. Nothing is kept
 * between calls, but local results depend on the process's time zone.
 */
#include "Schedule.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// The index doubles as tm_wday and as the bit number in TRepeat::days, so the order must stay
// Sunday first.
const char* const kDays[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

// Local broken-down time of a Unix time in ms.
bool Local(int64_t unixMs, std::tm& t)
{
    const time_t secs = static_cast<time_t>(unixMs / 1000);
    return localtime_r(&secs, &t) != nullptr;
}

// The local time `t` as Unix ms, the clocks' change taken by the system.
int64_t FromLocal(std::tm t)
{
    // A tm filled from one day carries that day's daylight-saving flag; with -1 mktime works it
    // out anew, so an hour copied to a day across the change does not shift.
    t.tm_isdst = -1;
    const time_t secs = mktime(&t);
    return secs == static_cast<time_t>(-1) ? 0 : static_cast<int64_t>(secs) * 1000;
}

// Takes exactly n digits, with no sign or space. The length test comes first, so callers may pass
// a position past the end of a short text.
bool Digits(const std::string& s, size_t at, size_t n, int& value)
{
    if (at + n > s.size())
        return false;
    value = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

// "HH:MM" or "HH:MM:SS" at `at`; the position after it in `end`.
bool ClockAt(const std::string& s, size_t at, int& h, int& m, int& sec, size_t& end)
{
    // Seconds are optional and count as 0. In "14:30:05" read from 0, `end` is 5 after the minutes
    // and 8 after the seconds; whatever follows, such as a zone, is left to the caller.
    sec = 0;
    if (!Digits(s, at, 2, h) || at + 2 >= s.size() || s[at + 2] != ':' || !Digits(s, at + 3, 2, m))
        return false;
    end = at + 5;
    if (end < s.size() && s[end] == ':') {
        if (!Digits(s, end + 1, 2, sec))
            return false;
        end += 3;
    }
    return h <= 23 && m <= 59 && sec <= 59;
}

}  // namespace

bool ParseWhen(const std::string& text, int64_t nowUnixMs, int64_t& unixMs, std::string& error)
{
    const std::string bad = "'" + text + "' is not a time (14:30, or 2027-01-03T14:30 with Z or +01:00 if not local)";
    int h = 0, m = 0, s = 0;
    size_t end = 0;
    // Eight characters are the longest time of day, "HH:MM:SS"; anything else goes on to the dated
    // form.
    if (text.size() <= 8 && ClockAt(text, 0, h, m, s, end) && end == text.size()) {
        std::tm t{};
        if (!Local(nowUnixMs, t)) {
            error = bad;
            return false;
        }
        t.tm_hour = h;
        t.tm_min = m;
        t.tm_sec = s;
        int64_t at = FromLocal(t);
        // A time equal to now counts as past: at exactly 14:30:00, "14:30" means tomorrow.
        // FromLocal works on a copy, so `t` still holds the asked hour, and mktime turns a day 32
        // into the next month.
        if (at <= nowUnixMs) {
            t.tm_mday += 1;  // tomorrow's
            at = FromLocal(t);
        }
        unixMs = at;
        return at != 0;
    }
    int year = 0, month = 0, day = 0;
    // The size test guards the fixed positions read after it: "2027-01-03T14:30" has 16
    // characters, with the clock starting at 11.
    if (!Digits(text, 0, 4, year) || text.size() < 16 || text[4] != '-' || !Digits(text, 5, 2, month) ||
        text[7] != '-' || !Digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != ' ') ||
        !ClockAt(text, 11, h, m, s, end) || month < 1 || month > 12 || day < 1 || day > 31) {
        error = bad;
        return false;
    }
    int ms = 0;
    if (end < text.size() && text[end] == '.') {
        size_t digits = end + 1;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
            ++digits;
        if (digits == end + 1) {
            error = bad;
            return false;
        }
        int v = 0;
        Digits(text, end + 1, std::min<size_t>(3, digits - end - 1), v);
        // Pads a short fraction to milliseconds: ".5" reads as 5 and becomes 500, while ".1239"
        // keeps only its first three digits, 123.
        for (size_t n = digits - end - 1; n < 3; ++n)
            v *= 10;
        ms = v;
        end = digits;
    }
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    int64_t at = 0;
    if (end == text.size()) {
        at = FromLocal(t);
    } else if (text.compare(end, std::string::npos, "Z") == 0) {
        at = static_cast<int64_t>(timegm(&t)) * 1000;
    } else if ((text[end] == '+' || text[end] == '-') && text.size() == end + 6 && text[end + 3] == ':') {
        int oh = 0, om = 0;
        if (!Digits(text, end + 1, 2, oh) || !Digits(text, end + 4, 2, om) || oh > 23 || om > 59) {
            error = bad;
            return false;
        }
        // The offset is how far the written clock is ahead of UTC, so it is subtracted:
        // 14:30+01:00 is 13:30 UTC.
        const int64_t offset = (oh * 3600 + om * 60) * (text[end] == '+' ? 1 : -1);
        at = (static_cast<int64_t>(timegm(&t)) - offset) * 1000;
    } else {
        error = bad;
        return false;
    }
    // mktime and timegm carry a 31 February over into March: not a date.
    std::tm check{};
    const time_t secs = static_cast<time_t>(at / 1000);
    if (end == text.size() ? localtime_r(&secs, &check) == nullptr : gmtime_r(&secs, &check) == nullptr) {
        error = bad;
        return false;
    }
    if (end == text.size() && (check.tm_mday != day || check.tm_mon != month - 1)) {
        error = bad;
        return false;
    }
    unixMs = at + ms;
    return true;
}

bool ParseRepeat(const std::string& text, TRepeat& r, std::string& error)
{
    r = TRepeat();
    if (text.empty())
        return true;
    if (text == "daily") {
        r.kind = TRepeat::Kind::Daily;
        return true;
    }
    const std::string bad = "'" + text + "' is not daily or weekly:DAY,... (sun mon tue wed thu fri sat)";
    if (text.rfind("weekly:", 0) != 0) {
        error = bad;
        return false;
    }
    r.kind = TRepeat::Kind::Weekly;
    size_t from = 7;
    // `<=` lets an empty last item be seen and refused, as in "weekly:" or "weekly:mon,". A day
    // named twice sets the same bit again and does no harm.
    while (from <= text.size()) {
        size_t to = text.find(',', from);
        if (to == std::string::npos)
            to = text.size();
        const std::string day = text.substr(from, to - from);
        bool found = false;
        for (unsigned d = 0; d < 7; ++d)
            if (day == kDays[d]) {
                r.days |= 1u << d;
                found = true;
            }
        if (!found) {
            error = bad;
            return false;
        }
        from = to + 1;
    }
    return r.days != 0;
}

std::string RepeatText(const TRepeat& r)
{
    if (r.kind == TRepeat::Kind::Once)
        return "";
    if (r.kind == TRepeat::Kind::Daily)
        return "daily";
    std::string text = "weekly:";
    for (unsigned d = 1; d <= 7; ++d) {  // Monday first, Sunday last
        // 7 % 7 is 0, which puts Sunday's bit last: "weekly:sun,mon" comes back as
        // "weekly:mon,sun". The 7 below is the length of "weekly:", so the first day gets no
        // comma.
        const unsigned day = d % 7;
        if (r.days & (1u << day))
            text += std::string(text.size() > 7 ? "," : "") + kDays[day];
    }
    return text;
}

int64_t NextStart(int64_t first, const TRepeat& r, int64_t after)
{
    if (r.kind == TRepeat::Kind::Once)
        return first > after ? first : 0;
    std::tm base{};
    if (!Local(first, base))
        return 0;
    // Day by day from the first one's day, at its local time of day; at most
    // a few weeks are looked at (a weekly set has a day in every week).
    std::tm day = base;
    // Starting at the day of `after` keeps the walk short however old `first` is. That day itself
    // is still tried, as its start may lie ahead.
    if (after > first) {
        std::tm now{};
        if (!Local(after, now))
            return 0;
        day.tm_year = now.tm_year;
        day.tm_mon = now.tm_mon;
        day.tm_mday = now.tm_mday;
    }
    for (int i = 0; i < 15; ++i) {
        std::tm t = day;
        t.tm_mday += i;
        t.tm_hour = base.tm_hour;
        t.tm_min = base.tm_min;
        t.tm_sec = base.tm_sec;
        // A tm holds no milliseconds, so those of `first` are added back; without them its own day
        // would come out earlier than `first` and be skipped.
        const int64_t at = FromLocal(t) + first % 1000;
        if (at == 0 || at < first || at <= after)
            continue;
        // The weekday is read from the finished time, since `t` may hold a day such as 33 and its
        // tm_wday is still that of the starting day. For daily 02:00 asked on Wednesday at 10:00,
        // step 0 is already past and step 1 gives Thursday 02:00.
        std::tm check{};
        if (!Local(at, check))
            continue;
        if (r.kind == TRepeat::Kind::Daily || (r.days & (1u << check.tm_wday)))
            return at;
    }
    return 0;
}
