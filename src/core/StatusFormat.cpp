/*
 * Turns a watchdog's status and its reset-log entries into text lines, JSON objects and CSV rows.
 * The status text passes names and device text through PrintableText, so that they cannot steer a
 * terminal, while the JSON carries them unfiltered. CSV and JSON take their date from
 * LogEntryIsoDate and so agree; LogLineText has its own day-first form. No function here keeps
 * state between calls.
 */
#include "StatusFormat.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "DateTime.h"

namespace {

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string Printf(const char* format, ...)
{
    // Room for 159 characters and the terminator. Longer output is cut there, since vsnprintf
    // returns the full length it wanted and not what it wrote; a formatting error gives an empty
    // string.
    char buffer[160];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return n < 0 ? std::string() : std::string(buffer, std::min(static_cast<size_t>(n), sizeof buffer - 1));
}

}  // namespace

std::string PrintableText(const std::string& text)
{
    // Bytes that are not UTF-8 (a name typed in a Latin-1 terminal) are read
    // as Latin-1 first, so a lone 0x9B is filtered as the U+009B it is there.
    const std::string utf8 = IsValidUtf8(text.data(), text.size()) ? text : DeviceText(text);
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i) {
        // The text is valid UTF-8 by now, so 0xC2 can only be a lead byte. Other sequences pass
        // whole even when a later byte lies in 0x80-0x9F: 0xC3 0x89 is kept.
        const unsigned char u = static_cast<unsigned char>(utf8[i]);
        if (u < 0x20 || u == 0x7F) {
            out += '?';
        } else if (u == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
            // U+0080-U+009F: an 8-bit terminal takes these as commands
            // (CSI, OSC ...) as it takes ESC.
            out += '?';
            // Skips the second byte, so that one control character gives one '?' and no stray
            // continuation byte is left.
            ++i;
        } else {
            out += static_cast<char>(u);
        }
    }
    return out;
}

std::string RunTimeText(uint32_t seconds)
{
    return Printf("%lu s: ", static_cast<unsigned long>(seconds)) + RunTimeSplitText(seconds);
}

std::string RunTimeSplitText(uint32_t seconds)
{
    // SecondsToDateTime fills the parts from the smallest up, seconds in p[0] to years in p[5], so
    // they are printed in reverse.
    uint8_t p[6];
    SecondsToDateTime(p, seconds);
    return Printf("%u y %u m %u d, %u h %u m %u s", p[5], p[4], p[3], p[2], p[1], p[0]);
}

std::string LogEntriesText(uint32_t count)
{
    return Printf("%lu entr%s", static_cast<unsigned long>(count), count == 1 ? "y" : "ies");
}

std::string StatusText(const TWdTarget& target, const TWDGStatus& s)
{
    const std::vector<std::pair<const char*, std::string>> lines = {
        {"Watchdog:", PrintableText(target.name)},
        {"Address:", PrintableText(target.host)},
        {"Port:", std::to_string(target.port)},
        {"Comm. port:", PrintableText(DeviceText(s.commPort, sizeof s.commPort))},
        {"Runtime:", RunTimeText(s.runTime)},
        {"Triggers count:", std::to_string(s.triggersCount)},
        {"Last trigger time:", Printf("%lu ms", static_cast<unsigned long>(s.lastTriggerTime))},
        {"Resets count:", std::to_string(s.resetsCount)},
        {"Trigger time:", std::to_string(s.triggerTime)},
        {"Reset Time:", std::to_string(s.resetTime)},
        {"Beeping:", s.BeepingOn() ? "on" : "off"},
        {"Stop Resets:", s.StopResetsOn() ? "on" : "off"},
        {"Reset log:", LogEntriesText(s.logEntries)},
    };
    // The widest caption sets the column. "Last trigger time:" has 18 characters, so each value
    // starts after 19: "Port:" is followed by 14 spaces.
    size_t width = 0;
    for (const auto& l : lines)
        width = std::max(width, std::strlen(l.first));
    std::string out;
    for (const auto& l : lines) {
        out += l.first;
        out.append(width + 1 - std::strlen(l.first), ' ');
        out += l.second;
        out += '\n';
    }
    return out;
}

nlohmann::ordered_json StatusToJson(const TWdTarget& target, const TWDGStatus& s)
{
    // Built key by key so that the order on output is the documented one.
    nlohmann::ordered_json o;
    o["name"] = target.name;
    o["address"] = target.host;
    o["port"] = target.port;
    // The fixed-size field is converted to UTF-8 first, which the JSON library requires of its
    // strings when it writes them out.
    o["comm_port"] = DeviceText(s.commPort, sizeof s.commPort);
    o["run_time"] = s.runTime;
    o["resets"] = s.resetsCount;
    o["triggers"] = s.triggersCount;
    o["trigger_time"] = s.triggerTime;
    o["last_trigger_time"] = s.lastTriggerTime;
    o["reset_time"] = s.resetTime;
    o["beeping"] = s.BeepingOn();
    o["stop_resets"] = s.StopResetsOn();
    o["log_entries"] = s.logEntries;
    return o;
}

std::string LogLineText(const TWDLogItemClient& e)
{
    // Day and month count from 0 and years from 2000: day 13, month 11, year 26 prints as
    // 14/12/2026. Adding an unsigned literal, even 0u, makes each argument the unsigned int that
    // %u expects.
    return Printf("%04lu: Cntr %04lu, Run Time %9lu s at %02u/%02u/%4u %02u:%02u:%02u",
                  static_cast<unsigned long>(e.entryNumber), static_cast<unsigned long>(e.counter),
                  static_cast<unsigned long>(e.runTime), e.day + 1u, e.month + 1u, e.year + 2000u, e.hour + 0u,
                  e.minute + 0u, e.second + 0u);
}

std::string LogEntryIsoDate(const TWDLogItemClient& e)
{
    return Printf("%04u-%02u-%02uT%02u:%02u:%02u", e.year + 2000u, e.month + 1u, e.day + 1u, e.hour + 0u,
                  e.minute + 0u, e.second + 0u);
}

std::string LogCsvHeader()
{
    return "entry,counter,run_time,date";
}

std::string LogCsvRow(const TWDLogItemClient& e)
{
    // The columns must stay in LogCsvHeader's order. Nothing needs quoting, as the values are
    // digits and a date without commas.
    return std::to_string(e.entryNumber) + "," + std::to_string(e.counter) + "," + std::to_string(e.runTime) + "," +
           LogEntryIsoDate(e);
}

nlohmann::ordered_json LogEntryToJson(const TWDLogItemClient& e)
{
    nlohmann::ordered_json o;
    // The casts make each number an unsigned 32-bit value in the JSON, whatever type the entry's
    // field has.
    o["entry"] = static_cast<uint32_t>(e.entryNumber);
    o["counter"] = static_cast<uint32_t>(e.counter);
    o["run_time"] = static_cast<uint32_t>(e.runTime);
    o["date"] = LogEntryIsoDate(e);
    return o;
}
