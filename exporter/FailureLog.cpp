/*
 * Writes the log lines for probes that failed or were refused, and holds repeats back. Failures
 * are limited by time, per target, with a count of those held; refusals are limited by a set of
 * target and reason pairs already written. Both memories are bounded by being emptied when full,
 * and each class holds its lock through the write, so its counts and lines stay in step. Text from
 * outside goes through LogText, which keeps it on one line.
 */
#include "FailureLog.h"

#include <ctime>

namespace {
// Targets remembered at most; with --allow-address a scraper could name any
// number of them.
constexpr size_t TARGETS_MAX = 4096;

// UTC time for the start of a line; empty when the time cannot be broken down. gmtime_r fills a
// local struct, so threads of the two logs do not share a buffer.
std::string Stamp()
{
    char stamp[32] = "";
    const std::time_t t = std::time(nullptr);
    std::tm tm {};
    if (gmtime_r(&t, &tm) != nullptr)
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return stamp;
}

// Bytes in a valid UTF-8 sequence starting at `at` (its code point in
// `cp`); 0 when the bytes there are not one.
size_t Utf8Length(const std::string& s, size_t at, unsigned long& cp)
{
    // Plain char may be signed, and bytes from 0x80 up would then compare as negative.
    const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = b(at);
    size_t n = 0;
    // C0 and C1 are left out because they could only start overlong forms, which is why the last
    // check has no case for two bytes.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (at + n > s.size())
        return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((b(at + i) & 0xC0) != 0x80)
            return 0;
        // Each further byte adds six bits: for C3 A9, 3 shifted by six is 0xC0, and 0x29 makes it
        // 0xE9.
        cp = (cp << 6) | (b(at + i) & 0x3F);
    }
    // Overlong forms, surrogates and past U+10FFFF are not UTF-8.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

}  // namespace

std::string LogText(const std::string& text)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The backslash is doubled so that escapes stay unambiguous: a real newline shows as \n, a
        // typed backslash and n as \\n.
        if (c == '\\') {
            out += "\\\\";
            ++i;
        } else if (c == '\n') {
            out += "\\n";
            ++i;
        } else if (c == '\r') {
            out += "\\r";
            ++i;
        } else if (c == '\t') {
            out += "\\t";
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else {
            unsigned long cp = 0;
            const size_t n = Utf8Length(text, i, cp);
            if (n == 0) {
                out += "\\x";
                out += hex[c >> 4];
                out += hex[c & 15];
                // Moves one byte only, so the next is tried afresh: C3 28 gives \xc3 and then a
                // plain parenthesis.
                ++i;
            } else if (cp >= 0x80 && cp <= 0x9F) {
                out += "\\u00";
                out += hex[cp >> 4];
                out += hex[cp & 15];
                i += n;
            } else {
                out.append(text, i, n);
                i += n;
            }
        }
    }
    return out;
}

TRefusalLog::TRefusalLog(std::FILE* out_) : out(out_) {}

bool TRefusalLog::Refused(const std::string& target, const std::string& reason, const std::string& text)
{
    std::lock_guard<std::mutex> g(lock);
    if (!seen.insert({target, reason}).second)
        return false;
    // A scraper could name any number of targets: past the bound the memory
    // starts afresh (each pair may then be logged once more).
    if (seen.size() > TARGETS_MAX) {
        // Clearing drops the current pair too, so it is put back; otherwise its next refusal would
        // be logged again.
        seen.clear();
        seen.insert({target, reason});
    }
    std::fprintf(out, "%s probe of '%s' refused (%s): %s\n", Stamp().c_str(), LogText(target).c_str(),
                 reason.c_str(), LogText(text).c_str());
    std::fflush(out);
    return true;
}

TFailureLog::TFailureLog(std::FILE* out_, std::chrono::seconds every_) : out(out_), every(every_) {}

// With 60 seconds, failures at 0, 15, 30, 45 and 60 give a line at 0, three held, and a line at 60
// that reports the 3.
bool TFailureLog::Failed(const std::string& target, const std::string& reason, const std::string& text)
{
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> g(lock);
    auto it = targets.find(target);
    // `last` stays put while failures are held, so a target that fails without pause still gets a
    // line each period.
    if (it != targets.end() && now - it->second.last < every) {
        ++it->second.held;
        return false;
    }
    unsigned long held = 0;
    if (it != targets.end()) {
        held = it->second.held;
        it->second = Entry{now, 0};
    } else {
        // Emptying the map also forgets the held counts, and each target may then log at once.
        if (targets.size() >= TARGETS_MAX)
            targets.clear();
        targets.emplace(target, Entry{now, 0});
    }

    std::fprintf(out, "%s probe of %s failed (%s): %s", Stamp().c_str(), LogText(target).c_str(),
                 LogText(reason).c_str(), LogText(text).c_str());
    if (held > 0)
        std::fprintf(out, " [%lu more failure(s) of this target not logged]", held);
    std::fputc('\n', out);
    std::fflush(out);
    return true;
}
