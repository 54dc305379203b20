// wdsim: a watchdog server for one or more simulated devices, speaking the
// 53-byte frame protocol from the server's side over TCP. Used by the tests,
// the benchmark and as a demo server; fault modes misbehave on purpose so that
// a client can be tested.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "GlobalData.h"
#include "WdFrame.h"
#include "SentrovaVersion.h"
#include "WdTarget.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// At this number the device's listening socket is no longer watched. Further connects wait in the
// kernel's backlog until a client leaves.
constexpr size_t kMaxClients = 64;          // per device
// 20000 ports from 10000 on end at 29999, which stays below 32768, the start of the ephemeral
// range assumed when the system's own setting cannot be read.
constexpr unsigned long kMaxDevices = 20000;  // ports 10000 up to below the ephemeral range
// Open files beyond one listening socket per device: stdio, the signal pipe,
// the record files and a few clients at a time.
constexpr unsigned long kSpareFiles = 256;
// Failures are silent until the last try, which prints its reason.
constexpr int kPortBlockAttempts = 64;      // tries to find a free block of ports for --port 0
constexpr unsigned long kBlockFloor = 10000;  // lowest first port of a block placed by wdsim itself
// Also the upper limit of --log-entries, so a log filled at the start already respects the ring.
constexpr size_t kMaxLogEntries = 10000;     // a ring: the oldest entry goes first
// 65536 / 53 is a little over 1236, so the 1237th unsent reply pauses reading. The queue can still
// grow past the mark, since one read of 4096 bytes may complete up to 78 more frames.
constexpr size_t kOutputHighWater = 64 * 1024;  // stop reading a client that does not read its replies
// 64 * 53 = 3392 bytes per refill.
constexpr size_t kFloodFrames = 64;             // queued at a time by --fault flood
constexpr uint32_t kRunTimeBase = 36993906;  // 1 y 2 m 3 d, 4 h 5 m 6 s: every part of the display is non-zero
constexpr uint32_t kTriggersBase = 1000;

// The defaults and limits quoted here are typed by hand. A change to Options, to kNumberOptions or
// to the limits in ParseOption has to be repeated in this text.
const char kUsage[] =
    "Usage: wdsim [options]\n"
    "A watchdog server for simulated devices, speaking the 53-byte frame\n"
    "protocol over TCP. Serves several clients at once (poll()); the clients of\n"
    "one port all see the same device. stdout holds one line \"port N\" per\n"
    "device, in device order, and nothing else.\n"
    "\n"
    "Options:\n"
    "  --port N            TCP port to listen on; 0 picks a free one (default 0)\n"
    "  --devices N         N independent devices (own state and log each) on N\n"
    "                      consecutive ports from --port; with --port 0 a free\n"
    "                      block is picked (default 1, at most 20000; raises its\n"
    "                      open-files limit to the hard limit, and says so when\n"
    "                      that is too low)\n"
    "  --vary              the counters move by themselves: a trigger every 5-40 s\n"
    "                      and a reset every 45-240 s, at random, per device; a\n"
    "                      device whose stop-resets byte is 1 does not reset then\n"
    "  --vary-reset-ms N   with --vary, a reset every N ms instead (at least 10)\n"
    "  --triggers-stop-after S  the triggers count of every device stands still\n"
    "                      from S seconds after the start, as when the host hangs;\n"
    "                      SIGUSR1 stops or restarts the triggers of every device\n"
    "  --connections FILE  append \"accept P\" to FILE for every accepted\n"
    "                      connection (P: the device's port); flushed per line\n"
    "  --bind ADDR         IPv4 or IPv6 address to bind, e.g. ::1 (default\n"
    "                      127.0.0.1)\n"
    "  --log-entries N     start with N reset-log entries, numbered 1..N (default 0)\n"
    "  --comm-port NAME    comm-port name reported, up to 20 chars (default COM1)\n"
    "  --beeping N         beeping byte reported at the start, 0-255 (default 1)\n"
    "  --stop-resets N     stop-resets byte reported at the start, 0-255 (default 0)\n"
    "  --record FILE       write every received frame to FILE: 106 hex digits,\n"
    "                      a space, then ok or bad (its CRC check); one per line\n"
    "  -v                  trace every frame in and out on stderr\n"
    "  --help              this text\n"
    "  --version           the version number\n"
    "\n"
    "Fault modes (--fault may be given more than once):\n"
    "  --fault bad-crc       replies carry a wrong CRC\n"
    "  --fault swap-crc      replies carry their two CRC bytes swapped\n"
    "  --fault pieces        replies go out as 20, 20 and 13 bytes with pauses\n"
    "                        (--piece-pause-ms N, default 50)\n"
    "  --fault delay         replies go out late (--delay-ms N, default 500;\n"
    "                        --delay-ms alone also selects it)\n"
    "  --fault unknown-cmd   replies carry command code 7 (--unknown-code N), good CRC\n"
    "  --fault unsolicited   a cmdGetInfo reply is sent unasked every\n"
    "                        --unsolicited-ms N (default 1000), besides the replies\n"
    "  --fault close-after   close the connection after N received frames, once\n"
    "                        their replies are out (--close-after N, default 1;\n"
    "                        --close-after alone also selects it)\n"
    "  --fault garbage       send --garbage-bytes N (default 17) random bytes right\n"
    "                        after accepting, which shifts the client's framing\n"
    "  --fault silent        accept and read (and record), but never answer and\n"
    "                        change nothing\n"
    "  --fault refuse        bind the port but never listen: connects are refused\n"
    "  --fault flood         never answer; send all-zero frames (bad CRC) without\n"
    "                        pause from the moment of accepting\n"
    "  --fault ignore-settings  acknowledge cmdSetSettings but apply nothing\n"
    "  --fault keep-switch-bytes  beeping and stop resets hold the byte a\n"
    "                        cmdSetSettings sent (2 stays 2), not 1 for non-zero\n"
    "\n"
    "Device behaviour:\n"
    "  Run time counts seconds from a base of 36993906; the triggers count rises\n"
    "  once a second (with --vary: now and then); last trigger time is the\n"
    "  milliseconds since that trigger.\n"
    "  cmdSetSettings applies only the fields whose mask bit is set; the two\n"
    "  actions (reset now, clear counters) run only when their bit is set AND their\n"
    "  byte is non-zero, clear counters first. Beeping and stop resets store 1 for\n"
    "  any non-zero byte. Reset now adds one reset and a reset-log entry stamped\n"
    "  with the local time. Unknown mask bits are ignored.\n"
    "  cmdGetLogEntry for an index past the end of the log is answered with that\n"
    "  index and an entry of zeros, so a client's fetch ends after one reply.\n"
    "  Requests with a bad CRC or an unknown command code get no reply and change\n"
    "  nothing. A partial frame at disconnect is discarded.\n"
    "  SIGINT and SIGTERM end it with exit status 0. SIGUSR1 toggles the\n"
    "  triggers of every device between rising and standing still.\n";

// ---- Options -------------------------------------------------------------

struct Options {
    // Signed and wider than a port, so that adding the device count in ParseOptions can pass 65535
    // and be noticed instead of wrapping.
    long port = 0;
    std::string bind = "127.0.0.1";
    unsigned long logEntries = 0;
    std::string commPort = "COM1";
    unsigned long beeping = 1;     // the bytes reported until a cmdSetSettings
    unsigned long stopResets = 0;  // changes them
    std::string recordPath;
    std::string connectionsPath;
    bool verbose = false;
    unsigned long devices = 1;
    bool vary = false;
    unsigned long varyResetMs = 0;  // 0: the random pause
    long triggersStopAfter = -1;  // seconds; -1: never

    bool badCrc = false;
    bool swapCrc = false;
    bool pieces = false;
    bool unknownCmd = false;
    bool unsolicited = false;
    bool garbage = false;
    bool silent = false;
    bool flood = false;
    bool refuse = false;
    bool ignoreSettings = false;
    bool keepSwitchBytes = false;
    // Set by "--fault close-after" and by "--close-after" alike, because the count below has a
    // default and cannot show whether the mode was asked for.
    bool closeAfterOn = false;

    // 0 sends replies at once. "--fault delay" without a number turns it into 500 after all
    // options have been read.
    unsigned long delayMs = 0;
    unsigned long piecePauseMs = 50;
    unsigned long unknownCode = 7;
    unsigned long unsolicitedMs = 1000;
    // 0 acts like 1, because the count is compared after a frame has been received.
    unsigned long closeAfter = 1;
    unsigned long garbageBytes = 17;
};

// `out` is written on success alone, so a default survives a bad value. A null text, which stands
// for a missing argument, is refused like any other non-number.
bool ParseNumber(const char* text, unsigned long max, unsigned long& out)
{
    // strtoull would skip leading spaces and accept a sign, turning "-1" into a huge value.
    // Requiring a digit first rules both out.
    if (text == nullptr || *text < '0' || *text > '9')
        return false;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would
    // otherwise be taken for one of its own.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    // `end` stops at the first character that is no digit: "12x" leaves it on the x and is
    // refused, where "12" leaves it on the terminator.
    if (errno != 0 || *end != '\0' || v > max)
        return false;
    out = static_cast<unsigned long>(v);
    return true;
}

// The address to bind: IPv4, or IPv6 with or without brackets ("::1", "[::1]").
bool BindAddress(const std::string& text, sockaddr_storage& addr)
{
    // Port, scope and the other fields not set here have to be zero. Bind fills in the port on its
    // own copy, per socket.
    std::memset(&addr, 0, sizeof addr);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
    if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        return true;
    }
    // "[::1]" has 5 characters, so substr(1, 3) gives "::1". "[]" is too short to be stripped and
    // then fails to parse.
    const std::string bare =
        text.size() > 2 && text.front() == '[' && text.back() == ']' ? text.substr(1, text.size() - 2) : text;
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
    if (inet_pton(AF_INET6, bare.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        return true;
    }
    return false;
}

// 0 = run, 1 = help or version shown, 2 = usage error.
// The options that take a number and need no check of their own, and those
// that take a text.
struct NumberOption {
    const char* name;
    unsigned long max;
    // A pointer to member lets a table row name the field it fills, so an option of this kind is
    // added with one row and no new branch.
    unsigned long Options::*value;
};
// The limits are inclusive: 255 is accepted and 256 refused. Options with a lower bound or a
// second effect are dealt with in ParseOption instead.
const NumberOption kNumberOptions[] = {
    {"--log-entries", kMaxLogEntries, &Options::logEntries}, {"--beeping", 255, &Options::beeping},
    {"--stop-resets", 255, &Options::stopResets},           {"--delay-ms", 600000, &Options::delayMs},
    {"--piece-pause-ms", 60000, &Options::piecePauseMs},     {"--unknown-code", 255, &Options::unknownCode},
    {"--garbage-bytes", 65536, &Options::garbageBytes},
};
const std::pair<const char*, std::string Options::*> kTextOptions[] = {
    {"--connections", &Options::connectionsPath}, {"--bind", &Options::bind}, {"--record", &Options::recordPath}};

// The switch of each fault mode but "delay", which only names a default.
const std::pair<const char*, bool Options::*> kFaults[] = {
    {"bad-crc", &Options::badCrc},         {"swap-crc", &Options::swapCrc},
    {"pieces", &Options::pieces},          {"unknown-cmd", &Options::unknownCmd},
    {"unsolicited", &Options::unsolicited}, {"close-after", &Options::closeAfterOn},
    {"garbage", &Options::garbage},        {"silent", &Options::silent},
    {"flood", &Options::flood},            {"refuse", &Options::refuse},
    {"ignore-settings", &Options::ignoreSettings}, {"keep-switch-bytes", &Options::keepSwitchBytes},
};

// Modes add up, since each one sets a flag of its own and clears none. "delay" is merely noted in
// `delayFault`, because a --delay-ms may still follow; ParseOptions settles it at the end.
bool SetFault(const std::string& name, Options& o, bool& delayFault)
{
    if (name == "delay") {
        delayFault = true;
        return true;
    }
    for (const auto& f : kFaults) {
        if (name == f.first) {
            o.*(f.second) = true;
            return true;
        }
    }
    std::fprintf(stderr, "wdsim: unknown fault mode '%s' (see --help)\n", name.c_str());
    return false;
}

// The value of the option at argv[i]: each reader moves i past it, or says
// what is wrong with it.
struct OptionValue {
    int argc;
    char** argv;
    // Refers to the loop counter of ParseOptions, so moving it here makes that loop skip the
    // value.
    int& i;
    // Copied before `i` moves, so a message printed after the value was consumed still names the
    // option.
    std::string name;

    // Looks ahead without moving `i`; null when the option is the last argument.
    const char* Next() const { return i + 1 < argc ? argv[i + 1] : nullptr; }
    bool Number(unsigned long max, unsigned long& out)
    {
        if (!ParseNumber(Next(), max, out)) {
            std::fprintf(stderr, "wdsim: %s needs a number from 0 to %lu\n", name.c_str(), max);
            return false;
        }
        ++i;
        return true;
    }
    // Takes the next argument whatever it looks like: in "--bind --vary" the address becomes
    // "--vary".
    bool Text(std::string& out)
    {
        if (Next() == nullptr) {
            std::fprintf(stderr, "wdsim: %s needs a value\n", name.c_str());
            return false;
        }
        out = Next();
        ++i;
        return true;
    }
    // Tested after Number has stored and consumed the value. Callers join the two with &&, so one
    // bad value prints one message.
    bool AtLeast(unsigned long value, unsigned long least) const
    {
        if (value < least)
            std::fprintf(stderr, "wdsim: %s must be at least %lu\n", name.c_str(), least);
        return value >= least;
    }
};

// One option, with its value if it takes one. 0 to go on, 1 for --help and
// --version, 2 for a usage error.
int ParseOption(OptionValue& v, Options& o, bool& delayFault)
{
    // The two tables are tried first, then the options that need a further check or set more than
    // one thing. An unmatched name falls through to the usage error at the end.
    const std::string& a = v.name;
    for (const NumberOption& n : kNumberOptions)
        if (a == n.name)
            return v.Number(n.max, o.*(n.value)) ? 0 : 2;
    for (const auto& t : kTextOptions)
        if (a == t.first)
            return v.Text(o.*(t.second)) ? 0 : 2;
    unsigned long n = 0;
    std::string f;
    if (a == "--help" || a == "-h") {
        std::fputs(kUsage, stdout);
        return 1;
    }
    if (a == "--version") {
        std::puts("wdsim " SENTROVA_VERSION);
        return 1;
    }
    if (a == "-v" || a == "--vary") {
        (a == "-v" ? o.verbose : o.vary) = true;
        return 0;
    }
    if (a == "--port" || a == "--triggers-stop-after") {
        // A port ends at 65535; the stop time is capped at a year, 31536000 seconds.
        if (!v.Number(a == "--port" ? 65535 : 86400 * 365, n))
            return 2;
        (a == "--port" ? o.port : o.triggersStopAfter) = static_cast<long>(n);
        return 0;
    }
    if (a == "--devices")
        return v.Number(kMaxDevices, o.devices) && v.AtLeast(o.devices, 1) ? 0 : 2;
    if (a == "--vary-reset-ms")
        return v.Number(86400000, o.varyResetMs) && v.AtLeast(o.varyResetMs, 10) ? 0 : 2;
    if (a == "--unsolicited-ms")
        return v.Number(3600000, o.unsolicitedMs) && v.AtLeast(o.unsolicitedMs, 1) ? 0 : 2;
    if (a == "--close-after") {
        // Set before the number is read: the option selects the mode by itself, without a --fault.
        o.closeAfterOn = true;
        return v.Number(0xFFFFFFFFul, o.closeAfter) ? 0 : 2;
    }
    if (a == "--fault")
        return v.Text(f) && SetFault(f, o, delayFault) ? 0 : 2;
    if (a == "--comm-port") {
        if (!v.Text(o.commPort))
            return 2;
        // Counted in bytes, not characters, to fit the fixed field of the frame. A name of exactly
        // that length fits, because the field needs no terminator.
        if (o.commPort.size() <= WDGOfs::InfoCommPortLen)
            return 0;
        std::fprintf(stderr, "wdsim: --comm-port takes at most %zu characters\n", WDGOfs::InfoCommPortLen);
        return 2;
    }
    std::fprintf(stderr, "wdsim: unknown option '%s' (see --help)\n", a.c_str());
    return 2;
}

// Reads arguments from left to right, so the last of a repeated option wins. What depends on
// several options is checked after the loop, when their order no longer matters.
int ParseOptions(int argc, char** argv, Options& o)
{
    bool delayFault = false;
    for (int i = 1; i < argc; ++i) {
        OptionValue value{argc, argv, i, argv[i]};
        const int r = ParseOption(value, o, delayFault);
        if (r != 0)
            return r;
    }
    // "--fault delay" gives 500, while "--fault delay --delay-ms 200" keeps 200 in either order.
    if (delayFault && o.delayMs == 0)
        o.delayMs = 500;
    // The last port is the first plus the count minus 1: 6 devices from 65530 end at 65535 and
    // fit, 7 do not. With port 0 the block is chosen later, so there is nothing to check yet.
    if (o.port != 0 && o.port + static_cast<long>(o.devices) - 1 > 65535) {
        std::fprintf(stderr, "wdsim: %lu devices from port %ld run past port 65535\n", o.devices, o.port);
        return 2;
    }
    return 0;
}

// ---- Signals ---------------------------------------------------------------

int signalPipe[2] = {-1, -1};

// Does no more than write one byte, as write is among the few calls allowed in a signal handler.
// Run reads the byte from its poll loop and acts there: 'u' toggles the triggers, 's' ends the
// program.
void OnSignal(int sig)
{
    // The handler may run between a failed call and the reading of errno by the interrupted code,
    // so the value is put back.
    const int saved = errno;
    const char c = sig == SIGUSR1 ? 'u' : 's';
    // The pipe does not block: if it were full the byte would be lost, where a blocking write
    // would hang the program inside its handler.
    ssize_t ignored = write(signalPipe[1], &c, 1);
    (void)ignored;
    errno = saved;
}

bool InstallSignals()
{
    // Made before the handlers are installed, so that a signal arriving early finds a pipe to
    // write to.
    if (pipe(signalPipe) != 0)
        return false;
    for (int fd : signalPipe) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    // The flags stay zero, so interrupted calls are not restarted by request; Run accepts EINTR
    // from poll.
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGUSR1, &sa, nullptr);
    // stdout may be a pipe whose reader left after the port line.
    signal(SIGPIPE, SIG_IGN);
    return true;
}

// ---- Trace -----------------------------------------------------------------

bool verbose = false;

// The attribute has the compiler check the arguments against the format, as it does for printf.
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Trace(const char* format, ...)
{
    // The test comes after the caller has built its arguments: a Hex or DescribeReply in a call is
    // computed even when tracing is off.
    if (!verbose)
        return;
    std::fputs("wdsim: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

// The bytes 0x0a 0xff give "0a ff" spaced, for the trace, and "0aff" otherwise, for the record
// file, where a 53-byte frame makes 106 digits.
std::string Hex(const uint8_t* data, size_t length, bool spaced)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(length * 3);
    for (size_t i = 0; i < length; ++i) {
        if (spaced && i > 0)
            s += ' ';
        s += digits[data[i] >> 4];
        s += digits[data[i] & 0x0F];
    }
    return s;
}

const char* CommandName(uint8_t code)
{
    switch (code) {
    case cmdGetInfo:
        return "cmdGetInfo";
    case cmdSetSettings:
        return "cmdSetSettings";
    case cmdGetLogEntry:
        return "cmdGetLogEntry";
    case cmdClearLog:
        return "cmdClearLog";
    default:
        return "unknown command";
    }
}

// Handle calls this for frames whose CRC held. Commands without parameters give an empty text, and
// the trace then leaves out the colon.
std::string DescribeRequest(const TWDGProtocol& f)
{
    char buf[256];
    switch (f.Command()) {
    case cmdSetSettings:
        std::snprintf(buf, sizeof buf,
                      "mask 0x%02" PRIx32 ", reset time %" PRIu32 ", beeping %u, stop resets %u, reset now %u, "
                      "clear counters %u, trigger time %" PRIu32,
                      f.GetU32(WDGOfs::SetMask), f.GetU32(WDGOfs::SetResetTime), f.bytes[WDGOfs::SetBeeping],
                      f.bytes[WDGOfs::SetStopResets], f.bytes[WDGOfs::SetResetNow], f.bytes[WDGOfs::SetClearCounters],
                      f.GetU32(WDGOfs::SetTriggerTime));
        return buf;
    case cmdGetLogEntry:
        std::snprintf(buf, sizeof buf, "index %" PRIu32, f.GetU32(WDGOfs::LogIndex));
        return buf;
    default:
        return "";
    }
}

// The command is passed separately because --fault unknown-cmd has by then overwritten the code in
// the frame, which would no longer tell how to read the rest.
std::string DescribeReply(const TWDGProtocol& f, uint8_t realCommand)
{
    char buf[320];
    switch (realCommand) {
    case cmdGetInfo: {
        // One byte longer than the field and zeroed, so that a name filling the whole field is
        // still terminated for %s.
        char port[WDGOfs::InfoCommPortLen + 1] = {};
        std::memcpy(port, f.bytes + WDGOfs::InfoCommPort, WDGOfs::InfoCommPortLen);
        std::snprintf(buf, sizeof buf,
                      "comm port \"%s\", run time %" PRIu32 " s, resets %" PRIu32 ", triggers %" PRIu32
                      ", trigger time %" PRIu32 ", last trigger %" PRIu32 " ms, reset time %" PRIu32
                      ", beeping %u, stop resets %u, log entries %" PRIu32,
                      port, f.GetU32(WDGOfs::InfoRunTime), f.GetU32(WDGOfs::InfoResetsCount),
                      f.GetU32(WDGOfs::InfoTriggersCount), f.GetU32(WDGOfs::InfoTriggerTime),
                      f.GetU32(WDGOfs::InfoLastTriggerTime), f.GetU32(WDGOfs::InfoResetTime),
                      f.bytes[WDGOfs::InfoBeeping], f.bytes[WDGOfs::InfoStopResets],
                      f.GetU32(WDGOfs::InfoLogEntries));
        return buf;
    }
    case cmdGetLogEntry: {
        const TWDLogItemClient e = f.LogItem();
        std::snprintf(buf, sizeof buf,
                      "index %" PRIu32 ": entry %" PRIu32 ", counter %" PRIu32 ", run time %" PRIu32
                      " s, day %u month %u year %u %02u:%02u:%02u",
                      f.GetU32(WDGOfs::LogIndex), e.entryNumber, e.counter, e.runTime, e.day, e.month, e.year, e.hour,
                      e.minute, e.second);
        return buf;
    }
    default:
        return "acknowledge";
    }
}

// ---- The device --------------------------------------------------------------

class Device {
public:
    // The members are initialised in the order of their declaration: `triggerEpoch` is copied from
    // `start` and so must stay declared after it. A fixed --vary-reset-ms becomes a range whose
    // two ends are equal.
    Device(const Options& o, uint32_t seed)
        : start(Clock::now()),
          triggerEpoch(start),
          beeping(static_cast<uint8_t>(o.beeping)),
          stopResets(static_cast<uint8_t>(o.stopResets)),
          vary(o.vary),
          varyReset(o.varyResetMs != 0 ? Range{static_cast<long>(o.varyResetMs), static_cast<long>(o.varyResetMs)}
                                       : kVaryReset),
          keepSwitchBytes(o.keepSwitchBytes),
          rng(seed)
    {
        if (o.triggersStopAfter >= 0)
            holdAt = start + std::chrono::seconds(o.triggersStopAfter);
        // Without --vary these times stay at the maximum, which never comes due, and the triggers
        // are computed from the clock instead.
        if (vary) {
            lastTrigger = start;
            nextTrigger = start + Pause(kVaryTrigger);
            nextReset = start + Pause(varyReset);
        }
        std::memset(commPort, 0, sizeof commPort);
        // The zeroing above pads a short name; the minimum keeps a long one inside the field.
        std::memcpy(commPort, o.commPort.data(), std::min(o.commPort.size(), sizeof commPort));
        // The entries made below count as resets that happened, so counter and log agree from the
        // start.
        resetsCount = static_cast<uint32_t>(o.logEntries);
        // Past resets, one a day, the last one yesterday.
        const time_t now = std::time(nullptr);
        // With 3 entries, entry 1 is stamped three days ago, entry 2 two days ago and entry 3 one
        // day ago.
        for (unsigned long k = 1; k <= o.logEntries; ++k) {
            const unsigned long daysAgo = o.logEntries - k + 1;
            TWDLogItemClient e = Stamp(now - static_cast<time_t>(daysAgo * 86400));
            e.entryNumber = static_cast<uint32_t>(k);
            e.counter = static_cast<uint32_t>(k);
            // The run time at that past reset, held at 0 where it would turn negative: 428 days
            // back leaves 36993906 - 36979200 = 14706 seconds, 429 days back gives 0.
            e.runTime = kRunTimeBase - static_cast<uint32_t>(std::min<unsigned long>(daysAgo * 86400, kRunTimeBase));
            log.push_back(e);
        }
    }

    // Builds the status from the state at this moment and changes nothing. Triggers have two
    // sources: normally they are derived from the time since `triggerEpoch`; with --vary or while
    // held, the stored count and the time of the last trigger are used.
    TWDGProtocol InfoReply() const
    {
        TWDGProtocol f(cmdGetInfo);
        const auto now = Clock::now();
        const uint64_t sinceClearMs = std::chrono::duration_cast<Ms>(now - triggerEpoch).count();
        std::memcpy(f.bytes + WDGOfs::InfoCommPort, commPort, WDGOfs::InfoCommPortLen);
        f.SetU32(WDGOfs::InfoRunTime, RunTime());
        f.SetU32(WDGOfs::InfoResetsCount, resetsCount);
        if (vary || triggersHeld) {
            const uint64_t sinceTriggerMs = std::chrono::duration_cast<Ms>(now - lastTrigger).count();
            f.SetU32(WDGOfs::InfoTriggersCount, triggersBase);
            // Capped, so that a very long pause stays at the largest value of the field and does
            // not wrap to a small one.
            f.SetU32(WDGOfs::InfoLastTriggerTime, static_cast<uint32_t>(std::min<uint64_t>(sinceTriggerMs, UINT32_MAX)));
        } else {
            // 2500 ms after the epoch with a base of 1000, the count is 1002 and the last trigger
            // was 500 ms ago.
            f.SetU32(WDGOfs::InfoTriggersCount, triggersBase + static_cast<uint32_t>(sinceClearMs / 1000));
            f.SetU32(WDGOfs::InfoLastTriggerTime, static_cast<uint32_t>(sinceClearMs % 1000));
        }
        f.SetU32(WDGOfs::InfoTriggerTime, triggerTime);
        f.SetU32(WDGOfs::InfoResetTime, resetTime);
        f.bytes[WDGOfs::InfoBeeping] = beeping;
        f.bytes[WDGOfs::InfoStopResets] = stopResets;
        f.SetU32(WDGOfs::InfoLogEntries, static_cast<uint32_t>(log.size()));
        // The CRC covers the fields above, so it has to be stored after the last of them.
        f.StoreCrc();
        return f;
    }

    // Takes over the fields whose mask bit is set and leaves the others as they were. The two
    // actions come after the plain settings.
    void ApplySettings(const TWDGProtocol& f)
    {
        const uint32_t mask = f.GetU32(WDGOfs::SetMask);
        if (mask & sfTriggerTime)
            triggerTime = f.GetU32(WDGOfs::SetTriggerTime);
        if (mask & sfResetTime)
            resetTime = f.GetU32(WDGOfs::SetResetTime);
        if (mask & sfStopResets)
            stopResets = SwitchByte(f.bytes[WDGOfs::SetStopResets]);
        if (mask & sfBeeping)
            beeping = SwitchByte(f.bytes[WDGOfs::SetBeeping]);
        // Clearing first lets a combined request count the reset it triggers.
        if ((mask & sfClearCounters) && f.bytes[WDGOfs::SetClearCounters]) {
            // The reset log stays. A reset in the same request then gets counter 1, while its
            // entry number goes on from the last entry in the log.
            resetsCount = 0;
            triggersBase = 0;
            triggerEpoch = Clock::now();
            // Needed for --vary and for held triggers, where the reply measures the last trigger
            // from this field and not from the epoch.
            lastTrigger = triggerEpoch;
            Trace("device: counters cleared");
        }
        if ((mask & sfResetNow) && f.bytes[WDGOfs::SetResetNow])
            ResetNow();
    }

    TWDGProtocol LogEntryReply(uint32_t index) const
    {
        TWDGProtocol f(cmdGetLogEntry);
        // Indexes count from 0: in a log filled by --log-entries, entry number 1 has index 0. The
        // index is echoed past the end as well, where no entry is copied in.
        f.SetU32(WDGOfs::LogIndex, index);
        if (index < log.size())
            std::memcpy(f.bytes + WDGOfs::LogItem, &log[index], sizeof(TWDLogItemClient));
        f.StoreCrc();
        return f;
    }

    // What a switch holds after a request sent it `byte`.
    uint8_t SwitchByte(uint8_t byte) const
    {
        // With --vary this matters for the device's own resets: they are held by the byte 1
        // exactly, so a stored 2 does not hold them.
        if (keepSwitchBytes)
            return byte;
        return byte != 0 ? 1 : 0;
    }

    // Stops the triggers count where it stands (the host hangs), or lets it
    // rise again from there.
    void HoldTriggers(bool hold, Clock::time_point now)
    {
        // Holding twice would add the elapsed seconds to the base a second time, so a call that
        // changes nothing has to stop here.
        if (hold == triggersHeld)
            return;
        // Freezes the computed count: 7.4 seconds after the epoch a base of 1000 becomes 1007, and
        // the last trigger is set to epoch + 7 s, so its age goes on from 0.4 s without a jump.
        // With --vary both values are stored already.
        if (hold && !vary) {
            const uint64_t sinceClearS = std::chrono::duration_cast<std::chrono::seconds>(now - triggerEpoch).count();
            triggersBase += static_cast<uint32_t>(sinceClearS);
            lastTrigger = triggerEpoch + std::chrono::seconds(sinceClearS);
        }
        // Counting starts afresh from the frozen base. The time spent held is thereby left out of
        // the count.
        if (!hold && !vary)
            triggerEpoch = now;
        // The time planned before the hold may be long past or far off; this makes a trigger due
        // at the next call of Vary.
        if (!hold && vary)
            nextTrigger = now;
        triggersHeld = hold;
        Trace("device: triggers %s at %" PRIu32, hold ? "stopped" : "restarted", triggersBase);
    }
    bool TriggersHeld() const { return triggersHeld; }

    // Runs the triggers and resets that are due (--vary), and the hold of
    // --triggers-stop-after; returns when the next is.
    Clock::time_point Vary(Clock::time_point now)
    {
        if (now >= holdAt) {
            // Cleared first, so the stop happens once and a later SIGUSR1 can restart the triggers
            // for good.
            holdAt = Clock::time_point::max();
            HoldTriggers(true, now);
        }
        if (!vary)
            return holdAt;
        // At most one trigger per call, and the next pause starts from `now`: a late call does not
        // make up for missed triggers.
        if (now >= nextTrigger && !triggersHeld) {
            ++triggersBase;
            lastTrigger = now;
            nextTrigger = now + Pause(kVaryTrigger);
        }
        if (now >= nextReset) {
            // Stop resets on (the byte 1, as every client reads it) holds
            // the device's own resets; the operator's "reset now" still runs.
            if (stopResets == 1)
                Trace("device: reset held, stop resets is on");
            else
                ResetNow();
            // Planned anew in both cases: a reset that was held is skipped, not kept for the
            // moment when stop resets is switched off.
            nextReset = now + Pause(varyReset);
        }
        // While triggers are held their time must be left out. Once past, it would be returned as
        // due again and again, and the loop in Run that works off due devices would not end. The
        // other times returned lie after `now`.
        return std::min({triggersHeld ? Clock::time_point::max() : nextTrigger, nextReset, holdAt});
    }

    void ClearLog()
    {
        // Counters stay as they are. Numbering follows the last entry in the log, so the next
        // reset is entry 1 again.
        log.clear();
        Trace("device: reset log cleared");
    }

private:
    // Both ends are included; equal ends give a fixed pause.
    struct Range {
        long minMs;
        long maxMs;
    };
    static constexpr Range kVaryTrigger{5000, 40000};
    static constexpr Range kVaryReset{45000, 240000};

    Ms Pause(Range r) { return Ms(std::uniform_int_distribution<long>(r.minMs, r.maxMs)(rng)); }

    // Counts from the start of the program. Neither clearing the counters nor a reset sets it
    // back.
    uint32_t RunTime() const
    {
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
        return kRunTimeBase + static_cast<uint32_t>(secs);
    }

    static TWDLogItemClient Stamp(time_t when)
    {
        TWDLogItemClient e;
        // Makes the fields the caller does not fill zero, and makes the whole entry zero when the
        // local time cannot be had.
        std::memset(&e, 0, sizeof e);
        struct tm t;
        if (localtime_r(&when, &t) == nullptr)
            return e;
        // A leap second can make tm_sec 60, which is held at 59.
        e.second = static_cast<uint8_t>(std::min(t.tm_sec, 59));
        e.minute = static_cast<uint8_t>(t.tm_min);
        e.hour = static_cast<uint8_t>(t.tm_hour);
        // The device counts days and months from 0; the client adds 1 to both.
        e.day = static_cast<uint8_t>(t.tm_mday - 1);
        e.month = static_cast<uint8_t>(t.tm_mon);
        // tm_year counts from 1900, so 125 gives 125 + 1900 - 2000 = 25. The clamp keeps years
        // before 2000 at 0, where the cast to one byte would wrap them.
        e.year = static_cast<uint8_t>(std::clamp(t.tm_year + 1900 - 2000, 0, 255));
        return e;
    }

    void ResetNow()
    {
        // Raised before the entry is filled, so the entry carries the count including this reset.
        ++resetsCount;
        TWDLogItemClient e = Stamp(std::time(nullptr));
        // Derived from the newest entry and not from the size, which stops growing once the ring
        // is full. After entries 1 to 10000 the next is 10001, and index 0 then holds entry 2.
        e.entryNumber = log.empty() ? 1 : log.back().entryNumber + 1;
        e.counter = resetsCount;
        e.runTime = RunTime();
        if (log.size() >= kMaxLogEntries)
            log.pop_front();
        log.push_back(e);
        Trace("device: reset now, resets %" PRIu32 ", log entry %" PRIu32, resetsCount, e.entryNumber);
    }

    // Fixed for the life of the device; the run time, the first trigger epoch and
    // --triggers-stop-after are measured from it.
    const Clock::time_point start;
    Clock::time_point triggerEpoch;  // triggers count from here, once a second
    // The count at `triggerEpoch` while triggers follow the clock; the count itself with --vary or
    // while they are held.
    uint32_t triggersBase = kTriggersBase;
    char commPort[WDGOfs::InfoCommPortLen];
    uint32_t resetsCount = 0;
    uint32_t triggerTime = 600000;
    uint32_t resetTime = 900000;
    uint8_t beeping;
    uint8_t stopResets;
    // Oldest first, as the index in a log request is the position in here. A deque makes dropping
    // the oldest cheap.
    std::deque<TWDLogItemClient> log;
    const bool vary;
    const Range varyReset;
    const bool keepSwitchBytes;  // --fault keep-switch-bytes
    // Seeded per device, so that devices with --vary do not move in step.
    std::mt19937 rng;
    // Has a meaning with --vary or while triggers are held; in the normal mode the time since the
    // last trigger is computed.
    Clock::time_point lastTrigger;
    Clock::time_point nextTrigger = Clock::time_point::max();
    Clock::time_point nextReset = Clock::time_point::max();
    Clock::time_point holdAt = Clock::time_point::max();  // --triggers-stop-after
    bool triggersHeld = false;
};

// ---- Connections -------------------------------------------------------------

struct Chunk {
    std::vector<uint8_t> data;
    // Bytes of `data` already handed to the socket; Send goes on from here after a partial write.
    size_t sent = 0;
    // Not to be sent before this time. Delays and pauses between pieces are made with it, so the
    // loop does not have to sleep.
    Clock::time_point due;
};

struct Endpoint;

struct Client {
    // Becomes -1 when the client is dropped. The object then stays in its list until the end of
    // the round, so code in between has to test for it.
    int fd = -1;
    unsigned id = 0;
    Endpoint* endpoint = nullptr;  // the device this connection came in on
    // Collects a frame across reads, since TCP keeps no message boundaries; `rxLength` stays below
    // the frame size between reads.
    uint8_t rx[WDG_FRAME_SIZE];
    size_t rxLength = 0;
    // Due times do not decrease from front to back, so testing the front one tells whether there
    // is anything to send.
    std::deque<Chunk> out;
    // Unsent bytes in `out`. Queueing adds, Send subtracts what the socket took, and the total is
    // compared with kOutputHighWater.
    size_t outBytes = 0;
    unsigned long framesIn = 0;
    bool closing = false;  // close-after reached: no more reading, close once drained
    Clock::time_point nextUnsolicited;
};

// One simulated device on its own port, with its own connections.
struct Endpoint {
    Endpoint(const Options& o, uint32_t seed) : device(o, seed) {}
    int listenFd = -1;
    uint16_t port = 0;
    uint32_t index = 0;       // in Server::endpoints
    bool registered = false;  // in the epoll set
    bool listening = false;   // watched for connections there
    // Shared by the clients of this port: a setting made over one connection shows in the replies
    // on the others.
    Device device;
    // Held by pointer so that a Client keeps its address when Accept lets the vector grow; the
    // main loop holds plain pointers to clients during a round.
    std::vector<std::unique_ptr<Client>> clients;
};

class Server {
public:
    explicit Server(const Options& o) : opt(o), rng(std::random_device{}()) {}

    ~Server()
    {
        CloseAll();
        if (epollFd >= 0)
            close(epollFd);
        if (record)
            std::fclose(record);
        if (connections)
            std::fclose(connections);
    }

    // The files come first, then the address, then the sockets. The port lines are printed last,
    // so a reader never sees the port of a device that was not opened.
    bool Open()
    {
        if (!OpenFile(opt.recordPath, record) || !OpenFile(opt.connectionsPath, connections))
            return false;
        if (!BindAddress(opt.bind, bindAddr)) {
            std::fprintf(stderr, "wdsim: --bind needs an IPv4 or IPv6 address, not '%s'\n", opt.bind.c_str());
            return false;
        }
        if (opt.port != 0) {
            if (!OpenBlock(static_cast<uint16_t>(opt.port), true))
                return false;
        } else {
            // A few devices: a free port from the system for the first, the
            // others must follow it. A large block (or a retry) is placed below
            // the ephemeral range, where the system's own choices and the
            // clients' local ports do not break it up.
            const unsigned long low = EphemeralLow();
            bool open = false;
            for (int attempt = 0; attempt < kPortBlockAttempts && !open; ++attempt) {
                // 0 leaves the first port to the system.
                uint16_t base = 0;
                // The comparison also keeps the divisor below at 1 or more. For 20000 devices and
                // a range starting at 32768 the divisor is 2768, so the first port lies from 10000
                // to 12767 and the last at 32766 or below.
                if ((opt.devices > 16 || attempt > 0) && low > kBlockFloor + opt.devices)
                    base = static_cast<uint16_t>(kBlockFloor + rng() % (low - kBlockFloor - opt.devices));
                // A taken port is expected while searching for a block, so tries before the last
                // keep quiet. With a single device the reason is printed at once.
                open = OpenBlock(base, opt.devices == 1 || attempt + 1 == kPortBlockAttempts);
            }
            if (!open) {
                std::fprintf(stderr, "wdsim: found no free block of %lu ports\n", opt.devices);
                return false;
            }
        }
        std::string lines;
        for (const auto& e : endpoints)
            lines += "port " + std::to_string(e->port) + "\n";
        std::fputs(lines.c_str(), stdout);
        // Into a pipe stdout is fully buffered; without the flush a program waiting for the port
        // line would not get it while the server runs.
        std::fflush(stdout);
        Trace("%s on %s (%zu device%s)", opt.refuse ? "bound (refusing connections)" : "listening",
              HostPortText(opt.bind, endpoints.front()->port).c_str(), endpoints.size(),
              endpoints.size() == 1 ? "" : "s");
        return true;
    }

    // Each round works off due counters, rebuilds the poll list, waits, and then handles signals,
    // new connections, input and output in that order. Dropped clients are deleted at the end of
    // the round, after the last use of the pointers in `polled`.
    void Run()
    {
        // The listening sockets wait in one epoll set, polled as one
        // descriptor: a round of the loop costs what its connections cost,
        // not what ten thousand idle devices would.
        epollFd = epoll_create1(EPOLL_CLOEXEC);
        if (epollFd < 0) {
            std::perror("wdsim: epoll_create1");
            return;
        }
        for (auto& e : endpoints)
            Listen(*e, true);
        const auto begin = Clock::now();
        // Files the first change of each device; a device without --vary or a stop time files
        // nothing.
        for (size_t i = 0; i < endpoints.size(); ++i)
            Vary(i, begin);
        std::vector<pollfd> fds;
        std::vector<Client*> polled;
        for (;;) {
            const auto now = Clock::now();
            // Rebuilt in every round, because clients come and go and the wanted events change.
            // Entry 0 is the signal pipe, entry 1 the epoll set, and client i of `polled` has
            // entry 2 + i.
            fds.clear();
            polled.clear();
            fds.push_back({signalPipe[0], POLLIN, 0});
            fds.push_back({epollFd, POLLIN, 0});
            // The devices whose counters move now.
            while (!varying.empty() && varying.top().first <= now) {
                // The entry is removed before Vary files the device's next one, which keeps it at
                // one entry per device. The loop ends because the new time lies after `now`.
                const size_t i = varying.top().second;
                varying.pop();
                Vary(i, now);
            }
            Clock::time_point wake = varying.empty() ? Clock::time_point::max() : varying.top().first;
            for (Endpoint* e : busy) {
                for (auto& c : e->clients) {
                    short events = 0;
                    // Not reading leaves the data in the kernel's buffers, and TCP then slows down
                    // a client that does not take its replies.
                    if (!c->closing && c->outBytes < kOutputHighWater)
                        events |= POLLIN;
                    // Writing is asked for once the front chunk is due. An idle socket is nearly
                    // always writable, so asking earlier would make poll return at once, over and
                    // over; the due time limits the wait instead.
                    if (!c->out.empty()) {
                        if (c->out.front().due <= now)
                            events |= POLLOUT;
                        else
                            wake = std::min(wake, c->out.front().due);
                    }
                    if (opt.unsolicited && !c->closing)
                        wake = std::min(wake, c->nextUnsolicited);
                    fds.push_back({c->fd, events, 0});
                    polled.push_back(c.get());
                }
            }
            int timeout = -1;
            if (wake != Clock::time_point::max()) {
                // The cast cuts off fractions: 0.4 ms would become 0 and the loop would spin until
                // the time came. One millisecond more wakes it just after.
                const auto ms = std::chrono::duration_cast<Ms>(wake - now).count() + 1;
                // A time already past gives 0, and a long wait is cut into pieces of at most a
                // minute, which also keeps the value within an int.
                timeout = static_cast<int>(std::clamp<long long>(ms, 0, 60000));
            }
            const int n = poll(fds.data(), fds.size(), timeout);
            // A signal interrupts poll with EINTR, which is no failure; its byte waits in the pipe
            // and is read in this round or the next.
            if (n < 0 && errno != EINTR) {
                std::perror("wdsim: poll");
                return;
            }
            if (fds[0].revents & POLLIN) {
                char signals[16];
                const ssize_t got = read(signalPipe[0], signals, sizeof signals);
                // An 's' anywhere in the batch ends the program, even behind toggles. A pipe that
                // reports data but yields none ends it as well.
                if (got <= 0 || std::memchr(signals, 's', static_cast<size_t>(got)) != nullptr) {
                    Trace("signal received, ending");
                    return;
                }
                // One toggle per 'u' byte, so two signals read together cancel each other out.
                for (ssize_t k = 0; k < got; ++k)
                    for (auto& e : endpoints)
                        e->device.HoldTriggers(!e->device.TriggersHeld(), now);
                // Every device's next change moved.
                varying = decltype(varying)();
                // The queue was emptied just before; filing on top of the old entries would leave
                // devices in it twice, with times that no longer hold.
                for (size_t i = 0; i < endpoints.size(); ++i)
                    Vary(i, now);
            }
            if (n > 0 && (fds[1].revents & POLLIN)) {
                epoll_event ready[64];
                // The epoll set reports a socket for as long as connections wait on it, so
                // whatever exceeds 64 devices here, or one connection per device, is taken in a
                // later round.
                const int count = epoll_wait(epollFd, ready, 64, 0);
                for (int k = 0; k < count; ++k)
                    Accept(*endpoints[ready[k].data.u32]);
            }
            // Clients accepted in this round have no pollfd entry yet.
            for (size_t i = 0; i < polled.size(); ++i) {
                Client& c = *polled[i];
                const short re = fds[2 + i].revents;
                // Hang-up and error are reported without being asked for. Reading then returns the
                // end or the error and drops the client in one place; a dropped client skips the
                // sending below.
                if (re & (POLLIN | POLLHUP | POLLERR))
                    if (!Receive(c))
                        continue;
                if (re & POLLOUT)
                    if (!Send(c))
                        continue;
            }
            const auto after = Clock::now();
            for (Endpoint* e : busy) {
                for (auto& c : e->clients) {
                    if (opt.unsolicited && !c->closing && c->fd >= 0 && c->nextUnsolicited <= after) {
                        Trace("[%u] unsolicited reply queued", c->id);
                        Queue(*c, e->device.InfoReply(), cmdGetInfo);
                        // Counted from now and not from the planned time, so a late round does not
                        // set off a burst.
                        c->nextUnsolicited = after + Ms(opt.unsolicitedMs);
                    }
                    // Waits for the queue to empty, which lets the replies to the permitted frames
                    // go out first, including delayed ones.
                    if (c->fd >= 0 && c->closing && c->out.empty())
                        Drop(*c, "closing after the frames it was allowed");
                }
                e->clients.erase(std::remove_if(e->clients.begin(), e->clients.end(),
                                                [](const std::unique_ptr<Client>& c) { return c->fd < 0; }),
                                 e->clients.end());
                // A full device may have room again. For one already watched the call returns
                // without doing anything.
                if (e->clients.size() < kMaxClients)
                    Listen(*e, true);
            }
            // Done after the loop over `busy`, since erasing inside it would invalidate the
            // iteration. Accept enters a device again with its next first client.
            busy.erase(std::remove_if(busy.begin(), busy.end(), [](const Endpoint* e) { return e->clients.empty(); }),
                       busy.end());
        }
    }

private:
    // Lowest port the system hands out for outgoing connections and port 0.
    static unsigned long EphemeralLow()
    {
        // The start of the Linux default range, kept when the system's setting cannot be opened or
        // read.
        unsigned long low = 32768;
        if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
            if (std::fscanf(f, "%lu", &low) != 1)
                low = 32768;
            std::fclose(f);
        }
        return low;
    }

    static bool OpenFile(const std::string& path, FILE*& file)
    {
        // An empty path means that the option was not given: success, with `file` left null, which
        // the writers test for.
        if (path.empty())
            return true;
        // Mode "w" empties a file left from an earlier run.
        file = std::fopen(path.c_str(), "w");
        if (!file)
            std::fprintf(stderr, "wdsim: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return file != nullptr;
    }

    // Also run between attempts at a block of ports, so it must leave the server ready to start
    // over. `busy` holds plain pointers into `endpoints` and has to be cleared with it.
    void CloseAll()
    {
        for (auto& e : endpoints) {
            for (auto& c : e->clients)
                if (c->fd >= 0)
                    close(c->fd);
            if (e->listenFd >= 0)
                close(e->listenFd);
        }
        endpoints.clear();
        busy.clear();
    }

    // Binds one socket; the bound port, or 0 with `error` set.
    int Bind(uint16_t port, uint16_t& bound, int& error)
    {
        // A copy, so that the port set here does not carry over into the address used for the next
        // device.
        sockaddr_storage addr = bindAddr;
        const bool v6 = addr.ss_family == AF_INET6;
        if (v6)
            reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port = htons(port);
        else
            reinterpret_cast<sockaddr_in*>(&addr)->sin_port = htons(port);
        const int fd = socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            error = errno;
            return -1;
        }
        const int one = 1;
        // Lets a restarted server take its port again while old connections on it are still in the
        // TIME_WAIT state.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (v6)  // :: means IPv6 only, as the address says
            setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        socklen_t len = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        // A bound socket that never listens answers every connect with a reset.
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            (!opt.refuse && listen(fd, 64) != 0) ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            // Saved before close, which may change errno.
            error = errno;
            close(fd);
            return -1;
        }
        bound = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                         : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
        // The caller owns the descriptor. With port 0, `bound` now holds what the system chose,
        // read back by getsockname.
        return fd;
    }

    // Opens every device from `first` on (0: the system picks the first port).
    // `report` prints why it failed.
    bool OpenBlock(uint16_t first, bool report)
    {
        // Drops what an earlier attempt opened. It is all or nothing: a failure further down
        // closes the devices opened so far as well.
        CloseAll();
        uint16_t next = first;
        for (unsigned long d = 0; d < opt.devices; ++d) {
            // `next` is 16 bits wide, so the port after 65535 shows up as 0. For the first device
            // 0 is a valid request that the system pick one, hence the test of `d`.
            if (d > 0 && next == 0) {  // ran past 65535
                if (report)
                    std::fprintf(stderr, "wdsim: %lu devices do not fit below port 65536\n", opt.devices);
                CloseAll();
                return false;
            }
            auto e = std::make_unique<Endpoint>(opt, static_cast<uint32_t>(rng()));
            int error = 0;
            e->listenFd = Bind(next, e->port, error);
            if (e->listenFd < 0) {
                if (report)
                    std::fprintf(stderr, "wdsim: cannot bind %s: %s\n", HostPortText(opt.bind, next).c_str(),
                                 std::strerror(error));
                CloseAll();
                return false;
            }
            // Built on the port really bound: if the system gave the first device 40001, the
            // second must get 40002.
            next = static_cast<uint16_t>(e->port + 1);
            // Equal to the position in `endpoints`, which the main loop relies on when epoll hands
            // the index back.
            e->index = static_cast<uint32_t>(endpoints.size());
            endpoints.push_back(std::move(e));
        }
        return true;
    }

    void Accept(Endpoint& e)
    {
        sockaddr_storage peer;
        socklen_t len = sizeof peer;
        const int fd = accept4(e.listenFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        // The connection may have gone again, or descriptors may have run out. The device stays
        // watched, so whatever still waits is reported again.
        if (fd < 0)
            return;
        auto c = std::make_unique<Client>();
        c->fd = fd;
        c->id = ++lastId;
        c->endpoint = &e;
        c->nextUnsolicited = Clock::now() + Ms(opt.unsolicitedMs);
        // Shown in the trace if the address cannot be turned into text.
        char ip[NI_MAXHOST] = "?";
        char service[NI_MAXSERV] = "0";
        getnameinfo(reinterpret_cast<sockaddr*>(&peer), len, ip, sizeof ip, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV);
        Trace("[%u] connected from %s to port %u", c->id,
              HostPortText(ip, static_cast<uint32_t>(std::strtoul(service, nullptr, 10))).c_str(), e.port);
        if (connections) {
            std::fprintf(connections, "accept %u\n", e.port);
            std::fflush(connections);
        }
        // Queued before any reply can be, so it goes out first. With 17 bytes the client's first
        // 53 bytes are the garbage plus 36 bytes of the first reply, and its later frames stay
        // shifted by as much.
        if (opt.garbage && opt.garbageBytes > 0) {
            Chunk g;
            g.data.resize(opt.garbageBytes);
            for (auto& b : g.data)
                b = static_cast<uint8_t>(rng());
            g.due = Clock::now();
            Trace("[%u] out %zu garbage bytes: %s", c->id, g.data.size(), Hex(g.data.data(), g.data.size(), true).c_str());
            c->outBytes += g.data.size();
            c->out.push_back(std::move(g));
        }
        if (opt.flood) {
            Trace("[%u] flood: all-zero frames from now on, no replies", c->id);
            QueueFlood(*c);
        }
        // Enters the device with its first client, which keeps it in `busy` once. A dropped client
        // still counts here until the end of the round, when both lists are cleaned together.
        if (e.clients.empty())
            busy.push_back(&e);
        e.clients.push_back(std::move(c));
        if (e.clients.size() >= kMaxClients)
            Listen(e, false);
    }

    // Whether the device's listening socket is watched for connections (not
    // while it has as many clients as it takes, and never with --fault refuse).
    void Listen(Endpoint& e, bool on)
    {
        if (opt.refuse || e.listenFd < 0 || on == e.listening)
            return;
        epoll_event ev{};
        // With no events wanted the socket stays in the set but reports no connections, so
        // switching back later is a mere change of the mask.
        ev.events = on ? static_cast<uint32_t>(EPOLLIN) : 0u;
        ev.data.u32 = e.index;
        // Adding works once per descriptor; later calls have to modify. The flags change on
        // success alone, so after a failure the next call tries again.
        if (epoll_ctl(epollFd, e.registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, e.listenFd, &ev) == 0) {
            e.registered = true;
            e.listening = on;
        }
    }

    // Moves device `i`'s counters on to `now` and files when it next has to.
    void Vary(size_t i, Clock::time_point now)
    {
        const Clock::time_point next = endpoints[i]->device.Vary(now);
        // The maximum means that nothing will move by itself; such a device costs the queue
        // nothing.
        if (next != Clock::time_point::max())
            varying.emplace(next, i);
    }

    // False when the client was dropped.
    bool Receive(Client& c)
    {
        // One read per round and client, so a busy client cannot keep the others waiting. Its
        // remaining data makes poll report it again.
        uint8_t buf[4096];
        const ssize_t got = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (got == 0) {
            Drop(c, "closed by the client");
            return false;
        }
        if (got < 0) {
            // Nothing to read after all, or interrupted: the client is kept.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return true;
            Drop(c, std::strerror(errno));
            return false;
        }
        // A read may hold parts of several frames: 100 bytes give one frame and leave 47 in `rx`.
        // Once close-after is reached, the rest of the buffer is ignored.
        for (ssize_t i = 0; i < got && !c.closing; ++i) {
            c.rx[c.rxLength++] = buf[i];
            if (c.rxLength == WDG_FRAME_SIZE) {
                // Set back before Handle, so the next byte starts a new frame whatever becomes of
                // this one.
                c.rxLength = 0;
                TWDGProtocol f;
                std::memcpy(f.bytes, c.rx, WDG_FRAME_SIZE);
                Handle(c, f);
            }
        }
        return true;
    }

    void Handle(Client& c, const TWDGProtocol& f)
    {
        const bool ok = f.CrcValid();
        // Recorded before anything is decided, so frames with a bad CRC and those met with silence
        // are in the file too. The flush lets a test read it while the server runs.
        if (record) {
            std::fprintf(record, "%s %s\n", Hex(f.bytes, WDG_FRAME_SIZE, false).c_str(), ok ? "ok" : "bad");
            std::fflush(record);
        }
        const std::string what = ok ? DescribeRequest(f) : std::string();
        Trace("[%u] in  %s (code %u), crc %s%s%s", c.id, CommandName(f.Command()), f.Command(), ok ? "ok" : "BAD",
              what.empty() ? "" : ": ", what.c_str());
        Trace("[%u]     %s", c.id, Hex(f.bytes, WDG_FRAME_SIZE, true).c_str());
        ++c.framesIn;
        // Bad frames count as well. The flag stops further reading, not the reply queued below for
        // this very frame.
        if (opt.closeAfterOn && c.framesIn >= opt.closeAfter)
            c.closing = true;
        if (!ok) {
            Trace("[%u] dropped: bad crc, no reply", c.id);
            return;
        }
        // Ahead of the switch, so that a silent device changes no state either.
        if (opt.silent || opt.flood) {
            Trace("[%u] %s: no reply", c.id, opt.silent ? "silent" : "flood");
            return;
        }
        Device& device = c.endpoint->device;
        switch (f.Command()) {
        case cmdGetInfo:
            Queue(c, device.InfoReply(), cmdGetInfo);
            break;
        case cmdSetSettings: {
            if (opt.ignoreSettings)
                Trace("[%u] ignore-settings: acknowledged, nothing applied", c.id);
            else
                device.ApplySettings(f);
            // An acknowledgement carries the command code and a CRC but no result; the client
            // learns the new values from its next status request.
            TWDGProtocol ack(cmdSetSettings);
            ack.StoreCrc();
            Queue(c, ack, cmdSetSettings);
            break;
        }
        case cmdGetLogEntry:
            Queue(c, device.LogEntryReply(f.GetU32(WDGOfs::LogIndex)), cmdGetLogEntry);
            break;
        case cmdClearLog: {
            device.ClearLog();
            TWDGProtocol ack(cmdClearLog);
            ack.StoreCrc();
            Queue(c, ack, cmdClearLog);
            break;
        }
        default:
            Trace("[%u] dropped: unknown command, no reply", c.id);
            break;
        }
    }

    // Applies the reply faults and schedules the frame behind what is queued.
    void Queue(Client& c, TWDGProtocol f, uint8_t realCommand)
    {
        std::string faults;
        // `f` is a copy, so the faults alter this reply alone. Their order counts: this one
        // computes a new CRC and would undo the two CRC faults if it came after them.
        if (opt.unknownCmd) {
            f.bytes[0] = static_cast<uint8_t>(opt.unknownCode);
            f.StoreCrc();
            faults += " [fault: code " + std::to_string(opt.unknownCode) + "]";
        }
        if (opt.badCrc) {
            // Flipping all 16 bits can never give back the right value. The low byte goes first,
            // as in the byte order written here.
            const uint16_t wrong = static_cast<uint16_t>(f.ComputeCrc() ^ 0xFFFF);
            f.bytes[WDG_CRC_OFFSET] = static_cast<uint8_t>(wrong & 0xFF);
            f.bytes[WDG_CRC_OFFSET + 1] = static_cast<uint8_t>(wrong >> 8);
            faults += " [fault: bad crc]";
        }
        if (opt.swapCrc) {
            std::swap(f.bytes[WDG_CRC_OFFSET], f.bytes[WDG_CRC_OFFSET + 1]);
            faults += " [fault: crc bytes swapped]";
        }
        Trace("[%u] out %s%s: %s", c.id, CommandName(realCommand), faults.c_str(),
              DescribeReply(f, realCommand).c_str());
        Trace("[%u]     %s", c.id, Hex(f.bytes, WDG_FRAME_SIZE, true).c_str());

        Clock::time_point due = Clock::now() + Ms(opt.delayMs);
        // Keeps replies in order and pieces unmixed. With a pause of 50 ms the first reply's
        // pieces are due at 0, 50 and 100; a second reply queued at 10 is moved to 100.
        if (!c.out.empty())
            due = std::max(due, c.out.back().due);
        auto push = [&](size_t from, size_t count, Clock::time_point when) {
            Chunk ch;
            ch.data.assign(f.bytes + from, f.bytes + from + count);
            ch.due = when;
            c.outBytes += count;
            c.out.push_back(std::move(ch));
        };
        if (opt.pieces) {
            // Three pieces of 20 + 20 + 13 bytes make up the 53. The pauses add to any delay
            // already contained in `due`.
            const Ms pause(opt.piecePauseMs);
            push(0, 20, due);
            push(20, 20, due + pause);
            push(40, 13, due + 2 * pause);
        } else {
            push(0, WDG_FRAME_SIZE, due);
        }
    }

    bool Send(Client& c)
    {
        const auto now = Clock::now();
        // Stops at the first chunk that is not due yet; Run then sets its wait by that chunk's
        // time.
        while (!c.out.empty() && c.out.front().due <= now) {
            Chunk& ch = c.out.front();
            const ssize_t n = send(c.fd, ch.data.data() + ch.sent, ch.data.size() - ch.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                // The socket's buffer is full or the call was interrupted. The chunk stays in
                // front, and poll reports when it can go on.
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                    return true;
                Drop(c, std::strerror(errno));
                return false;
            }
            ch.sent += static_cast<size_t>(n);
            c.outBytes -= static_cast<size_t>(n);
            // A partial write means that the buffer is full, so trying again at once would gain
            // nothing.
            if (ch.sent < ch.data.size())
                return true;
            // `ch` refers to the front chunk and must not be used after this line.
            c.out.pop_front();
            // The refill takes its due time from a new clock reading, usually later than `now`, so
            // the loop ends here and the other clients get their turn.
            if (opt.flood && c.out.empty())
                QueueFlood(c);
        }
        return true;
    }

    // Whole frames, so that the client's framing stays where it was: each of
    // them fails the CRC check (the CRC of 51 zero bytes is not zero).
    void QueueFlood(Client& c)
    {
        Chunk ch;
        ch.data.assign(kFloodFrames * WDG_FRAME_SIZE, 0);
        ch.due = Clock::now();
        c.outBytes += ch.data.size();
        c.out.push_back(std::move(ch));
    }

    // Closes the socket and empties the queues but leaves the object in place, since the main loop
    // still holds pointers to it; the end of the round deletes it. A second call does nothing.
    void Drop(Client& c, const char* why)
    {
        if (c.fd < 0)
            return;
        if (c.rxLength > 0)
            Trace("[%u] partial frame of %zu bytes discarded", c.id, c.rxLength);
        Trace("[%u] disconnected: %s", c.id, why);
        close(c.fd);
        c.fd = -1;
        c.rxLength = 0;
        c.out.clear();
        c.outBytes = 0;
    }

    // A reference: main declares the options before the server, so they outlive it.
    const Options& opt;
    sockaddr_storage bindAddr{};  // --bind, checked by Open
    // Seeded differently on every run. It supplies the devices' seeds, the places tried for a
    // block of ports and the garbage bytes.
    std::mt19937 rng;
    FILE* record = nullptr;
    FILE* connections = nullptr;
    unsigned lastId = 0;
    // Held by pointer because `busy` and Client::endpoint point to the elements. Positions matter
    // too: epoll and `varying` name a device by its index.
    std::vector<std::unique_ptr<Endpoint>> endpoints;
    int epollFd = -1;
    std::vector<Endpoint*> busy;  // the devices with connections
    // When each device's counters next move by themselves, soonest first.
    std::priority_queue<std::pair<Clock::time_point, size_t>, std::vector<std::pair<Clock::time_point, size_t>>,
                        std::greater<>>
        varying;
};

}  // namespace

int main(int argc, char** argv)
{
    Options opt;
    // 1 means that help or the version was printed, which is a success; 2 is a usage error whose
    // message is already out.
    const int parsed = ParseOptions(argc, argv, opt);
    if (parsed == 1)
        return 0;
    if (parsed == 2)
        return 2;
    verbose = opt.verbose;
    // Many devices need many sockets: take what the hard limit allows, and
    // say what is missing rather than fail on the first socket too many.
    rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        if (files.rlim_cur < files.rlim_max) {
            files.rlim_cur = files.rlim_max;
            setrlimit(RLIMIT_NOFILE, &files);
            // Read again because raising the limit may have failed; the test below must use what
            // is really in force.
            getrlimit(RLIMIT_NOFILE, &files);
        }
        // 20000 devices need 20256 descriptors. No limit at all is handled apart from the
        // comparison.
        const unsigned long needed = opt.devices + kSpareFiles;
        if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur < needed) {
            std::fprintf(stderr,
                         "wdsim: %lu devices need %lu open files, but this process may open only %llu (hard "
                         "limit %llu); raise it with 'ulimit -Hn %lu' as root, or LimitNOFILE= for a service\n",
                         opt.devices, needed, static_cast<unsigned long long>(files.rlim_cur),
                         static_cast<unsigned long long>(files.rlim_max), needed);
            return 1;
        }
    }
    // Done before the ports are printed: whoever starts the server may signal it as soon as it has
    // read them.
    if (!InstallSignals()) {
        std::perror("wdsim: pipe");
        return 1;
    }
    Server server(opt);
    if (!server.Open())
        return 1;
    server.Run();
    return 0;
}
