/*
 * Turns a text naming a watchdog into a host and port, or into a message saying why it cannot be
 * one. ResolveTarget looks for an exact name in the settings list, falls back to ParseHostPort,
 * and passes either result through EndpointProblem, so that listed entries and typed addresses
 * meet the same rule. HostPortCheck supplies the wording: it splits a text again once
 * ParseHostPort has refused it. IsUnspecifiedAddress rests on a small parser of IPv4 and IPv6 text
 * that asks no resolver. Nothing is kept between calls; results come back through reference
 * parameters.
 */
#include "WdTarget.h"

#include <algorithm>
#include <vector>

#include "StatusFormat.h"
#include "Suggest.h"

namespace {

// HostPortProblem, and whether the text is HOST:PORT but for the port's range.
std::string HostPortCheck(const std::string& text, bool& portOutOfRange)
{
    portOutOfRange = false;
    std::string host;
    uint16_t port = 0;
    // ParseHostPort alone decides whether the text is good; the rest repeats its split to find the
    // part that failed. The two must split alike, or a refused text would be given the wrong
    // reason.
    if (ParseHostPort(text, host, port))
        return std::string();
    std::string digits;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos)
            return "the IPv6 address has no closing bracket";
        if (close + 1 >= text.size() || text[close + 1] != ':')
            return "no port after the address";
        host = text.substr(1, close - 1);
        digits = text.substr(close + 2);
    } else {
        // Splitting at the last colon leaves "::1" as the host of "::1:4000", so a bare IPv6
        // address gets the advice on brackets and not a complaint about its port.
        const size_t colon = text.rfind(':');
        if (colon == std::string::npos)
            return "no port";
        host = text.substr(0, colon);
        digits = text.substr(colon + 1);
        if (host.find(':') != std::string::npos)
            return "an IPv6 address goes in brackets: [V6ADDR]:PORT";
    }
    if (host.empty())
        return "no host";
    if (digits.empty())
        return "no port";
    // A port with other characters is quoted through PrintableText; past this test the text is
    // known to be digits and goes into the message as it is.
    if (digits.find_first_not_of("0123456789") != std::string::npos)
        return "port \"" + PrintableText(digits) + "\" is not a number";
    // "host:70000" ends here: the split worked and only the number was refused. ResolveTarget uses
    // the flag to answer BadEntry where it would otherwise say Unknown.
    portOutOfRange = true;
    return "port " + digits + " is outside 1-65535";
}

}  // namespace

std::string HostPortProblem(const std::string& text)
{
    bool outOfRange = false;
    return HostPortCheck(text, outOfRange);
}

std::string HostPortText(const std::string& host, uint32_t port)
{
    // The search has to come before front(), which is undefined on an empty string: a colon found
    // proves there is a first character.
    const bool v6 = host.find(':') != std::string::npos && host.front() != '[';
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool ParseHostPort(const std::string& text, std::string& host, uint16_t& port)
{
    std::string h;
    std::string p;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return false;
        // In "[::1]:4000" the bracket closes at 4, so the host is the 3 characters from 1 and the
        // port starts at 6.
        h = text.substr(1, close - 1);
        p = text.substr(close + 2);
    } else {
        const size_t colon = text.rfind(':');
        if (colon == std::string::npos)
            return false;
        h = text.substr(0, colon);
        p = text.substr(colon + 1);
        if (h.find(':') != std::string::npos)  // a bare IPv6 address needs brackets
            return false;
    }
    // Five digits at most keep the sum below at 99999 or less, so it cannot overflow before the
    // range test.
    if (h.empty() || p.empty() || p.size() > 5)
        return false;
    unsigned long v = 0;
    // Digits are read by hand so that a sign or a space, as in "+80", is refused; the strtoul
    // family would accept it.
    for (char c : p) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<unsigned long>(c - '0');
    }
    if (v < 1 || v > 65535)
        return false;
    // The outputs are written only once everything has passed, so a refused text leaves the
    // caller's values alone.
    host = h;
    port = static_cast<uint16_t>(v);
    return true;
}

namespace {

// Gives -1 for a character that is no digit in `base`: '8' is 8 in base 10, but in base 8 the last
// comparison turns it into -1.
int DigitValue(char c, int base)
{
    int v = -1;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    return v < base ? v : -1;
}

// One part of an IPv4 text as the resolver reads it: decimal, octal after a
// leading 0, hexadecimal after 0x. False when it is none of these or too large.
bool ParseIPv4Part(const std::string& text, uint64_t& value)
{
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    int base = 10;
    size_t at = 0;
    // A lone "0" takes this branch too: no digits remain, the loop does not run and the value is
    // 0. "010" gives 8, "0x10" gives 16, and "08" is refused.
    if (text[0] == '0') {
        base = 8;
        at = 1;
        if (at < text.size() && (text[at] == 'x' || text[at] == 'X')) {
            base = 16;
            if (++at == text.size())
                return false;  // "0x" alone is no number to the resolver
        }
    }
    value = 0;
    for (; at < text.size(); ++at) {
        const int d = DigitValue(text[at], base);
        if (d < 0)
            return false;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        // Tested after each digit: a value within 32 bits times 16 plus 15 still fits in 64, so a
        // long run of digits cannot wrap round to a small number.
        if (value > 0xFFFFFFFFu)
            return false;
    }
    return true;
}

// The address an IPv4 text gives in the forms the resolver takes beside the
// dotted quad: one to four parts, the last filling the bytes that remain
// ("0", "0.0", "127.1", "0x7f.1").
bool ParseIPv4(const std::string& text, uint32_t& address)
{
    uint64_t parts[4] = {0, 0, 0, 0};
    size_t count = 0;
    size_t begin = 0;
    for (;;) {
        const size_t dot = text.find('.', begin);
        // The count is tested first because a fifth part would be stored past the array. Without
        // another dot the length is huge and substr takes the rest; a trailing dot yields an empty
        // part, which ParseIPv4Part refuses.
        if (count == 4 || !ParseIPv4Part(text.substr(begin, dot - begin), parts[count]))
            return false;
        ++count;
        if (dot == std::string::npos)
            break;
        begin = dot + 1;
    }
    uint64_t value = 0;
    // Every part but the last is one byte, placed from the top down: the 127 of "127.1" goes to
    // bits 24-31.
    for (size_t i = 0; i + 1 < count; ++i) {
        if (parts[i] > 0xFF)
            return false;
        value |= parts[i] << (24 - 8 * i);
    }
    const uint64_t last = parts[count - 1];
    // The limit is what the earlier parts leave free: 0xFFFFFFFF for a single part, 0xFFFFFF after
    // one, 0xFFFF after two, 0xFF after three. "127.1" passes and gives 0x7F000001.
    if (last > (0xFFFFFFFFu >> (8 * (count - 1))))
        return false;
    address = static_cast<uint32_t>(value | last);
    return true;
}

// The 16-bit groups of one side of "::" in an IPv6 text; a dotted IPv4 tail
// gives two. False when a group is not 1-4 hex digits.
bool ParseIPv6Groups(const std::string& text, bool lastSide, std::vector<uint32_t>& groups)
{
    // An empty side is valid: "::1" has nothing before the gap, "::" nothing on either side.
    if (text.empty())
        return true;
    size_t begin = 0;
    for (;;) {
        const size_t colon = text.find(':', begin);
        const std::string group = text.substr(begin, colon - begin);
        uint32_t v4 = 0;
        if (colon == std::string::npos && lastSide && group.find('.') != std::string::npos) {
            if (!ParseIPv4(group, v4) || std::count(group.begin(), group.end(), '.') != 3)
                return false;
            groups.push_back(v4 >> 16);
            groups.push_back(v4 & 0xFFFF);
            return true;
        }
        // An empty group means a stray colon at an end of the text, as in "1:".
        if (group.empty() || group.size() > 4)
            return false;
        uint32_t v = 0;
        for (char c : group) {
            const int d = DigitValue(c, 16);
            if (d < 0)
                return false;
            v = v * 16 + static_cast<uint32_t>(d);
        }
        groups.push_back(v);
        if (colon == std::string::npos)
            return true;
        begin = colon + 1;
    }
}

// The eight groups of an IPv6 text, "::" filled in.
bool ParseIPv6(const std::string& text, std::vector<uint32_t>& groups)
{
    groups.clear();
    const size_t gap = text.find("::");
    if (gap == std::string::npos)
        return ParseIPv6Groups(text, true, groups) && groups.size() == 8;
    // Searching from gap + 1, not gap + 2, also catches the overlapping pair in ":::".
    if (text.find("::", gap + 1) != std::string::npos)
        return false;
    std::vector<uint32_t> tail;
    // More than seven groups written out would leave "::" no group to stand for.
    if (!ParseIPv6Groups(text.substr(0, gap), false, groups) || !ParseIPv6Groups(text.substr(gap + 2), true, tail) ||
        groups.size() + tail.size() > 7)
        return false;
    groups.resize(8 - tail.size(), 0);
    groups.insert(groups.end(), tail.begin(), tail.end());
    return true;
}

}  // namespace

bool IsUnspecifiedAddress(const std::string& host)
{
    std::string text = host;
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    if (text.find(':') == std::string::npos) {
        // An ordinary host name fails the parse and so is not unspecified.
        uint32_t v4 = 1;
        return ParseIPv4(text, v4) && v4 == 0;
    }
    // The zone is cut off before parsing: "::%eth0" is read as "::". Without a '%' the position is
    // npos and the whole text stays.
    const size_t zone = text.find('%');
    std::vector<uint32_t> groups;
    // Success means exactly eight groups, which the fixed indexes below depend on.
    if (!ParseIPv6(text.substr(0, zone), groups))
        return false;
    // :: itself, or 0.0.0.0 mapped into IPv6 (::ffff:0.0.0.0).
    const bool headZero = std::all_of(groups.begin(), groups.begin() + 5, [](uint32_t g) { return g == 0; });
    return headZero && (groups[5] == 0 || groups[5] == 0xFFFF) && groups[6] == 0 && groups[7] == 0;
}

std::string AddressLengthProblem(const std::string& address)
{
    if (address.size() <= WD_ADDRESS_MAX)
        return std::string();
    return "address of " + std::to_string(address.size()) + " characters is longer than the " +
           std::to_string(WD_ADDRESS_MAX) + " a host name can have";
}

std::string EndpointProblem(const std::string& address, uint32_t port)
{
    if (address.empty())
        return "no address";
    // The order of the tests picks the one reason reported. An overlong address is described by
    // its length alone, before any message would repeat its text.
    std::string problem = AddressLengthProblem(address);
    if (!problem.empty())
        return problem;
    if (IsUnspecifiedAddress(address))
        return "address " + PrintableText(address) + " is this machine, not a watchdog server";
    if (port < 1 || port > 65535)
        return "port " + std::to_string(port) + " is outside 1-65535";
    return std::string();
}

TTargetError ResolveTarget(const std::string& text, const TWdListFile& list, TWdTarget& target,
                           std::string& error)
{
    const TWdEntry* found = nullptr;
    unsigned matches = 0;
    bool scan = true;
    // With an index, one lookup settles the matter: a value of 0 or more is the entry's position,
    // a missing name skips the scan, and a negative value sends the name to the scan. Without an
    // index the scan always runs.
    if (list.byName) {
        const auto at = list.byName->find(text);
        scan = at != list.byName->end() && at->second < 0;  // counted below for the message
        if (at != list.byName->end() && at->second >= 0) {
            found = &list.entries[static_cast<size_t>(at->second)];
            matches = 1;
        }
    }
    for (size_t i = 0; scan && i < list.entries.size(); ++i) {
        const TWdEntry& e = list.entries[i];
        if (e.name == text) {
            if (found == nullptr)
                found = &e;
            ++matches;
        }
    }
    if (matches > 1) {
        error = "\"" + text + "\" names " + std::to_string(matches) + " watchdogs in " + list.path +
                "; give HOST:PORT instead";
        return TTargetError::Ambiguous;
    }
    if (found != nullptr) {
        target.name = found->name;
        target.host = found->address;
        // A plain cast would wrap, making 65616 into port 80, so a port out of range becomes 0.
        target.port = found->port >= 1 && found->port <= 65535 ? static_cast<uint16_t>(found->port) : 0;
        target.fromList = true;
        // The check gets the entry's own port, not the target's, so that the message shows the
        // number the list holds.
        target.problem = EndpointProblem(found->address, found->port);
        if (!target.problem.empty()) {
            error = "watchdog \"" + text + "\" in " + list.path + " has no usable address or port: " + target.problem;
            return TTargetError::BadEntry;
        }
        return TTargetError::None;
    }

    std::string host;
    uint16_t port = 0;
    // Reached only when no entry has this name, so an entry called "host:4000" wins over the
    // address of that form.
    if (ParseHostPort(text, host, port)) {
        target.name = text;
        target.host = host;
        target.port = port;
        target.fromList = false;
        target.problem = EndpointProblem(host, port);
        if (!target.problem.empty()) {
            error = "\"" + text + "\" is no usable watchdog address: " + target.problem;
            return TTargetError::BadEntry;
        }
        return TTargetError::None;
    }
    // A HOST:PORT whose port cannot be is no unknown name.
    bool portOutOfRange = false;
    const std::string problem = HostPortCheck(text, portOutOfRange);
    if (portOutOfRange) {
        error = "\"" + text + "\" is no usable watchdog address: " + problem;
        return TTargetError::BadEntry;
    }
    // A text without a colon was hardly meant as HOST:PORT, so the reason is added only when there
    // is one.
    const std::string why = text.find(':') != std::string::npos ? " (" + problem + ")" : std::string();
    // Tested before `exists`: with only part of the list read, the name may lie in the rest, so
    // the message says so and suggests no similar name.
    if (!list.cutShort.empty()) {
        error = "unknown watchdog \"" + text + "\": no such name among the watchdogs read, and not HOST:PORT" + why +
                " (" + list.cutShort + ")";
    } else if (list.exists) {
        std::vector<std::string> names;
        names.reserve(list.entries.size());
        for (const TWdEntry& e : list.entries)
            names.push_back(e.name);
        const std::string closest = DidYouMean(text, names);
        error = "unknown watchdog \"" + text + "\": no such name in " + list.path + ", and not HOST:PORT" + why +
                (closest.empty() ? "" : "; " + closest);
    } else {
        error = "unknown watchdog \"" + text + "\": there is no settings file " + list.path +
                ", and it is not HOST:PORT" + why;
    }
    return TTargetError::Unknown;
}
