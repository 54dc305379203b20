// Fuzzes the writers of a status and of reset-log entries, whatever bytes the
// device sent: the JSON parses and every field comes back as the device gave
// it (the comm port as its UTF-8 text, or byte for byte as Latin-1); the CSV
// row has its four fields, each back as sent; the text form keeps one line per
// caption with no control character in it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <wx/string.h>

#include "FuzzSupport.h"
#include "Sentrova.h"
#include "StatusFormat.h"

namespace {

using json = nlohmann::json;

// Well-formed UTF-8 by decoding: every code point in its shortest form, no
// surrogate, nothing above U+10FFFF. The toolkit's decoder is no oracle: it
// takes F4 BA B2 B2 (above U+10FFFF) as text.
bool WellFormedUtf8(const std::string& s)
{
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > s.size())
            return false;
        uint32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) {
            const unsigned char t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (t & 0x3F);
        }
        static const uint32_t shortest[5] = {0, 0, 0x80, 0x800, 0x10000};
        if ((n > 1 && cp < shortest[n]) || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return false;
        i += n;
    }
    return true;
}

// What DeviceText promises: UTF-8 bytes kept, anything else read as Latin-1.
void CheckDeviceText(const std::string& raw, const std::string& text)
{
    if (raw.empty()) {
        FUZZ_CHECK(text.empty());
        return;
    }
    if (WellFormedUtf8(raw)) {
        FUZZ_CHECK(text == raw);
        return;
    }
    const wxString back = wxString::FromUTF8(text.c_str());
    FUZZ_CHECK(back.length() == raw.size());
    for (size_t i = 0; i < raw.size(); ++i)
        FUZZ_CHECK(back[i].GetValue() == static_cast<unsigned char>(raw[i]));
}

void CheckIsoDate(const std::string& date, const TWDLogItemClient& e)
{
    unsigned y, mo, d, h, mi, s;
    char tail;
    // Fields out of a calendar's range (a month byte of 200, say) are written
    // as the device gave them, wider than two digits: still each one back.
    FUZZ_CHECK(std::sscanf(date.c_str(), "%u-%u-%uT%u:%u:%u%c", &y, &mo, &d, &h, &mi, &s, &tail) == 6);
    FUZZ_CHECK(y == e.year + 2000u && mo == e.month + 1u && d == e.day + 1u && h == e.hour && mi == e.minute &&
               s == e.second);
}

std::vector<std::string> Split(const std::string& line, char by)
{
    std::vector<std::string> parts(1);
    for (char c : line) {
        if (c == by)
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InitToolkit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A status reply and a log-entry reply as the device sent them, then the
    // name and host of the target (texts of the settings file: UTF-8).
    TWDGProtocol info;
    TWDGProtocol log;
    const size_t frame = std::min(size, WDG_FRAME_SIZE);
    std::memcpy(info.bytes, data, frame);
    std::memcpy(log.bytes, data + frame, std::min(size - frame, WDG_FRAME_SIZE));
    const size_t used = frame + std::min(size - frame, WDG_FRAME_SIZE);
    const std::string rest(reinterpret_cast<const char*>(data) + used, size - used);
    const size_t cut = rest.find('\n');
    const std::string nameRaw = rest.substr(0, cut);
    const std::string hostRaw = cut == std::string::npos ? std::string() : rest.substr(cut + 1);

    const TWDGStatus s = info.InfoStatus();
    TWdTarget target;
    target.name = DeviceText(std::string(nameRaw.c_str()).c_str());
    target.host = DeviceText(std::string(hostRaw.c_str()).c_str());
    target.port = static_cast<uint16_t>(s.runTime);

    // JSON of the status.
    const std::string out = StatusToJson(target, s).dump(2, ' ', false, json::error_handler_t::strict);
    const json j = json::parse(out);
    FUZZ_CHECK(j.size() == 13);
    FUZZ_CHECK(j.at("name") == target.name && j.at("address") == target.host && j.at("port") == target.port);
    CheckDeviceText(std::string(s.commPort), j.at("comm_port").get<std::string>());
    FUZZ_CHECK(j.at("run_time") == s.runTime && j.at("resets") == s.resetsCount && j.at("triggers") == s.triggersCount);
    FUZZ_CHECK(j.at("trigger_time") == s.triggerTime && j.at("last_trigger_time") == s.lastTriggerTime);
    FUZZ_CHECK(j.at("reset_time") == s.resetTime && j.at("log_entries") == s.logEntries);
    FUZZ_CHECK(j.at("beeping") == (s.beeping == 1) && j.at("stop_resets") == (s.stopResets == 1));

    // The text form: thirteen lines, nothing that would move a terminal.
    const std::string text = StatusText(target, s);
    const std::vector<std::string> lines = Split(text, '\n');
    FUZZ_CHECK(lines.size() == 14 && lines.back().empty());
    for (char c : text)
        FUZZ_CHECK(c == '\n' || static_cast<unsigned char>(c) >= 0x20) ;
    FUZZ_CHECK(text.find('\x7f') == std::string::npos);

    // A log entry as JSON and as a CSV row under its header.
    const TWDLogItemClient e = log.LogItem();
    const json le = json::parse(LogEntryToJson(e).dump());
    FUZZ_CHECK(le.at("entry") == e.entryNumber && le.at("counter") == e.counter && le.at("run_time") == e.runTime);
    CheckIsoDate(le.at("date").get<std::string>(), e);
    const std::vector<std::string> header = Split(LogCsvHeader(), ',');
    const std::vector<std::string> row = Split(LogCsvRow(e), ',');
    FUZZ_CHECK(row.size() == header.size() && row.size() == 4);
    FUZZ_CHECK(std::stoul(row[0]) == e.entryNumber && std::stoul(row[1]) == e.counter &&
               std::stoul(row[2]) == e.runTime);
    CheckIsoDate(row[3], e);
    return 0;
}
