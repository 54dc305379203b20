// Which watchdog a program talks to, and the one rule for where a watchdog can
// be reached: a name from the settings file the window uses, or HOST:PORT;
// which addresses and ports are usable; and how an address reads in every
// output. The list's entries are SettingsList's.
#ifndef SENTROVA_WDTARGET_H
#define SENTROVA_WDTARGET_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "SettingsList.h"

// The longest address a watchdog entry holds, in bytes: a DNS name is at most
// 253 characters, and every IP address text is shorter.
constexpr size_t WD_ADDRESS_MAX = 253;

// Why `address` is too long to be a host name ("address of 254 characters is
// longer than the 253 a host name can have"); empty when it is not.
std::string AddressLengthProblem(const std::string& address);

// Whether `host` (brackets and an IPv6 zone allowed) is an address text the
// system's resolver reads as the unspecified address, 0.0.0.0 or :: (also
// "0", "0.0", "00.0.0.0", "0x0", "::ffff:0.0.0.0"): a connection to it reaches
// this machine.
bool IsUnspecifiedAddress(const std::string& host);

// The one rule for whether a watchdog entry can be connected to. Empty when
// it can; otherwise the reason, worded for an operator ("no address", "address
// 0.0.0.0 is this machine, not a watchdog server", "port 0 is outside 1-65535").
// Unspecified addresses would reach whatever listens on this machine rather
// than a watchdog, and 0.0.0.0 is what a new entry holds.
std::string EndpointProblem(const std::string& address, uint32_t port);

// Why `text` is not HOST:PORT ([V6ADDR]:PORT) as ParseHostPort takes it,
// worded for an operator ("port 70000 is outside 1-65535", "no port");
// empty when it is.
std::string HostPortProblem(const std::string& text);

// "HOST:PORT" wherever an address is shown or logged; an IPv6 address goes in
// brackets ("[::1]:4000"), one already in brackets keeps them.
std::string HostPortText(const std::string& host, uint32_t port);

// A watchdog address given as text: HOST:PORT, or [V6ADDR]:PORT.
// False when the text has no port, the port is not 1-65535, or the host is empty.
bool ParseHostPort(const std::string& text, std::string& host, uint16_t& port);

// Where to connect, and the name to show for it.
struct TWdTarget {
    std::string name;  // the settings file's name, or the HOST:PORT text given
    std::string host;
    uint16_t port = 0;  // 0 when the entry's port is outside 1-65535
    bool fromList = false;
    std::string problem;  // on BadEntry: EndpointProblem's reason (the fields above are still filled)
};

enum class TTargetError {
    None,
    Unknown,    // neither a name in the list nor HOST:PORT
    Ambiguous,  // the name is given to several watchdogs
    BadEntry    // the named entry, or the HOST:PORT given, has no usable address or port
};

// An exact name match in `list` first, then HOST:PORT ([V6ADDR]:PORT).
// On an error `error` says why, naming the text and the file. On BadEntry
// `target` still says what was found, so that a caller can tell a listed
// entry from an address given and report the reason on its own terms.
// A port out of range, or the names close to an unknown one, are named.
TTargetError ResolveTarget(const std::string& text, const TWdListFile& list, TWdTarget& target,
                           std::string& error);

#endif
