// Frame helpers and the link thread.
#include "Sentrova.h"

#include <cstring>

#include "fcs.h"

// ---- TWDGProtocol -------------------------------------------------------

TWDGProtocol::TWDGProtocol()
{
    // Fields that are never set go out as 0, and the request builders below rely on that.
    std::memset(bytes, 0, sizeof bytes);
}

TWDGProtocol::TWDGProtocol(uint8_t command) : TWDGProtocol()
{
    bytes[0] = command;
}

// Fields are little-endian whatever the host: bytes 04 03 02 01 read as 0x01020304. A field that
// would run past the end of the frame reads as 0, which a caller cannot tell from a stored 0.
uint32_t TWDGProtocol::GetU32(size_t offset) const
{
    if (offset + 4 > WDG_FRAME_SIZE)
        return 0;
    return static_cast<uint32_t>(bytes[offset]) | (static_cast<uint32_t>(bytes[offset + 1]) << 8) |
           (static_cast<uint32_t>(bytes[offset + 2]) << 16) | (static_cast<uint32_t>(bytes[offset + 3]) << 24);
}

void TWDGProtocol::SetU32(size_t offset, uint32_t value)
{
    if (offset + 4 > WDG_FRAME_SIZE)
        return;
    bytes[offset] = static_cast<uint8_t>(value);
    bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
    bytes[offset + 2] = static_cast<uint8_t>(value >> 16);
    bytes[offset + 3] = static_cast<uint8_t>(value >> 24);
}

uint16_t TWDGProtocol::StoredCrc() const
{
    return static_cast<uint16_t>(bytes[WDG_CRC_OFFSET] | (bytes[WDG_CRC_OFFSET + 1] << 8));
}

uint16_t TWDGProtocol::ComputeCrc() const
{
    return CalculateCRC(bytes, static_cast<uint16_t>(WDG_CRC_OFFSET));
}

// Call this last: the checksum is taken over the first WDG_CRC_OFFSET bytes, so changing one of
// them afterwards leaves a stale value. The low byte goes first, so 0x1234 is stored as 34 12.
void TWDGProtocol::StoreCrc()
{
    const uint16_t crc = ComputeCrc();
    bytes[WDG_CRC_OFFSET] = static_cast<uint8_t>(crc & 0xFF);
    bytes[WDG_CRC_OFFSET + 1] = static_cast<uint8_t>(crc >> 8);
}

bool TWDGProtocol::CrcValid() const
{
    return ComputeCrc() == StoredCrc();
}

// The request builders leave the CRC bytes at 0. write fills them in on its own copy, but code
// that goes straight to QueueLocked has to call StoreCrc first.
TWDGProtocol TWDGProtocol::GetInfoRequest()
{
    return TWDGProtocol(cmdGetInfo);
}

TWDGProtocol TWDGProtocol::GetLogEntryRequest(uint32_t index)
{
    TWDGProtocol f(cmdGetLogEntry);
    f.SetU32(WDGOfs::LogIndex, index);
    return f;
}

TWDGProtocol TWDGProtocol::ClearLogRequest()
{
    return TWDGProtocol(cmdClearLog);
}

// Reset time, beeping, trigger time and the stop flag are marked in the mask on every call, so the
// current value must be passed for each one that should stay as it is. resetNow and clearCounters
// are marked only when asked for.
TWDGProtocol TWDGProtocol::SetSettingsRequest(uint32_t resetTime, bool beeping, uint32_t triggerTime,
                                              bool resetNow, bool stopResets, bool clearCounters)
{
    TWDGProtocol f(cmdSetSettings);
    f.bytes[WDGOfs::SetAlwaysOne] = 1;
    uint32_t mask = sfTriggerTime;
    f.SetU32(WDGOfs::SetResetTime, resetTime);
    mask |= sfResetTime;
    f.bytes[WDGOfs::SetBeeping] = beeping ? 1 : 0;
    mask |= sfBeeping;
    f.SetU32(WDGOfs::SetTriggerTime, triggerTime);
    if (resetNow) {
        mask |= sfResetNow;
        f.bytes[WDGOfs::SetResetNow] = 1;
    }
    mask |= sfStopResets;
    f.bytes[WDGOfs::SetStopResets] = stopResets ? 1 : 0;
    if (clearCounters) {
        mask |= sfClearCounters;
        f.bytes[WDGOfs::SetClearCounters] = 1;
    }
    f.SetU32(WDGOfs::SetMask, mask);
    return f;
}

// Sends a chosen subset: a value is copied only if its bit is in mask, and the others stay 0. The
// mask goes out exactly as given, so sfResetNow with resetNow false gives a frame with the bit set
// and the byte 0.
TWDGProtocol TWDGProtocol::SettingsRequest(uint32_t mask, const TWDGStatus& values, bool resetNow,
                                           bool clearCounters)
{
    TWDGProtocol f(cmdSetSettings);
    f.bytes[WDGOfs::SetAlwaysOne] = 1;
    f.SetU32(WDGOfs::SetMask, mask);
    if (mask & sfResetTime)
        f.SetU32(WDGOfs::SetResetTime, values.resetTime);
    if (mask & sfBeeping)
        f.bytes[WDGOfs::SetBeeping] = values.beeping ? 1 : 0;
    if (mask & sfStopResets)
        f.bytes[WDGOfs::SetStopResets] = values.stopResets ? 1 : 0;
    if ((mask & sfResetNow) && resetNow)
        f.bytes[WDGOfs::SetResetNow] = 1;
    if ((mask & sfClearCounters) && clearCounters)
        f.bytes[WDGOfs::SetClearCounters] = 1;
    if (mask & sfTriggerTime)
        f.SetU32(WDGOfs::SetTriggerTime, values.triggerTime);
    return f;
}

TWDGStatus TWDGProtocol::InfoStatus() const
{
    TWDGStatus s;
    std::memcpy(s.commPort, bytes + WDGOfs::InfoCommPort, WDGOfs::InfoCommPortLen);
    // The name may fill all InfoCommPortLen bytes without a terminator, so commPort needs one byte
    // more than that.
    s.commPort[WDGOfs::InfoCommPortLen] = '\0';
    s.runTime = GetU32(WDGOfs::InfoRunTime);
    s.resetsCount = GetU32(WDGOfs::InfoResetsCount);
    s.triggersCount = GetU32(WDGOfs::InfoTriggersCount);
    s.triggerTime = GetU32(WDGOfs::InfoTriggerTime);
    s.lastTriggerTime = GetU32(WDGOfs::InfoLastTriggerTime);
    s.resetTime = GetU32(WDGOfs::InfoResetTime);
    s.beeping = bytes[WDGOfs::InfoBeeping];
    s.stopResets = bytes[WDGOfs::InfoStopResets];
    s.logEntries = GetU32(WDGOfs::InfoLogEntries);
    return s;
}

TWDLogItemClient TWDGProtocol::LogItem() const
{
    TWDLogItemClient item;
    // A raw copy avoids a misaligned read but ties TWDLogItemClient to the wire: its size, packing
    // and byte order must match the entry in the frame.
    std::memcpy(&item, bytes + WDGOfs::LogItem, sizeof item);
    return item;
}

// ---- The link thread ----------------------------------------------------

#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <wx/intl.h>
#include <wx/log.h>

#include "Config.h"
#include "WatchdogClass.h"

TSentrova* Sentrova = nullptr;

namespace {
constexpr int kConnectWaitMs = 100;
// Counts failed waits, not milliseconds.
constexpr unsigned kDefaultConnectDelay = 100;
}  // namespace

// A name lookup cannot be interrupted, so it runs on a helper thread of its own;
// the link loop waits for it in 100 ms steps and may walk away from it.
struct TSentrova::Resolver {
    std::mutex lock;
    std::condition_variable done;
    // ok and addr mean something only once finished is true; lock guards all three while the
    // helper thread runs.
    bool finished = false;
    bool ok = false;
    in_addr addr{};
};

// The thread is joinable, so its creator must wait for it before deleting the object. Each buffer
// holds two frames, one half per slot.
TSentrova::TSentrova(const TSentrovaParams* params)
    : wxThread(wxTHREAD_JOINABLE),
      connected(false),
      stopRequested(false),
      wdIndex(params ? params->wdIndex : 0),
      address(params ? params->address : wxString()),
      port(params ? params->port : 0),
      view(params ? params->view : nullptr),
      entrySerial(0),
      rxBuffer(new uint8_t[2 * WDG_FRAME_SIZE]()),
      txBuffer(new uint8_t[2 * WDG_FRAME_SIZE]())
{
    ClearControlBlock();
    // wdIndex only picks the row here. Later lookups go by this serial, so they do not depend on
    // the row's position in the list.
    if (Watchdogs != nullptr && wdIndex <= UINT32_MAX)
        entrySerial = Watchdogs->GetSerial(static_cast<uint32_t>(wdIndex));
}

TSentrova::~TSentrova()
{
    CloseSocket();
    delete[] rxBuffer;
    delete[] txBuffer;
}

// Needs ioLock held, except in the constructor, where no other thread knows the object yet. Buffer
// contents may stay, as they count for nothing while no frame is pending or ready.
void TSentrova::ClearControlBlock()
{
    ctl = ControlBlock{0, 0, 0, 0, 0, 0};
    logRequestHeld = false;
}

uint8_t TSentrova::TxSlot() const
{
    std::lock_guard<std::mutex> g(ioLock);
    return ctl.txSlot;
}

bool TSentrova::TxPending() const
{
    std::lock_guard<std::mutex> g(ioLock);
    return ctl.txPending != 0;
}

// Only queues; Transmit sends on the link thread. A return of 0 means a null frame or an earlier
// one still going out, and the latter has to be tried again. The CRC goes into the copy, so the
// caller's frame is unchanged.
int TSentrova::write(const TWDGProtocol* frame)
{
    if (frame == nullptr)
        return 0;
    TWDGProtocol copy = *frame;
    copy.StoreCrc();
    std::lock_guard<std::mutex> g(ioLock);
    return QueueLocked(copy) ? static_cast<int>(WDG_FRAME_SIZE) : 0;
}

// Copies a frame (CRC already in place) into the idle transmit slot and, when
// no frame is being sent, makes it the one to send. Call with ioLock held.
bool TSentrova::QueueLocked(const TWDGProtocol& frame)
{
    const uint8_t idle = ctl.txSlot ^ 1;
    // With txSlot 0 the copy goes to slot 1, and the reverse. A refused frame still overwrites the
    // idle slot, but the half being sent is not touched.
    std::memcpy(txBuffer + idle * WDG_FRAME_SIZE, frame.bytes, WDG_FRAME_SIZE);
    if (ctl.txPending)
        return false;
    ctl.txSlot = idle;
    ctl.txOffset = 0;
    ctl.txPending = 1;
    return true;
}

// Hands over one complete frame. Switching the slot and clearing rxReady lets Receive start on the
// next frame; until then it takes nothing from the socket.
int TSentrova::read(TWDGProtocol* frame)
{
    std::lock_guard<std::mutex> g(ioLock);
    if (!ctl.rxReady || frame == nullptr)
        return 0;
    std::memcpy(frame->bytes, rxBuffer + ctl.rxSlot * WDG_FRAME_SIZE, WDG_FRAME_SIZE);
    ctl.rxSlot ^= 1;
    ctl.rxOffset = 0;
    ctl.rxReady = 0;
    return static_cast<int>(WDG_FRAME_SIZE);
}

void TSentrova::Report(void (TLinkView::*setter)(const wxString&), const wxString& text) const
{
    if (view != nullptr)
        (view->*setter)(text);
}

void TSentrova::Trace(const char* direction, const uint8_t* data, size_t length) const
{
    if (!wxLog::IsAllowedTraceMask(WDLINK_TRACE_MASK))
        return;
    wxString hex;
    for (size_t i = 0; i < length; ++i)
        hex += wxString::Format("%02x", data[i]);
    wxLogTrace(WDLINK_TRACE_MASK, "%s %s", direction, hex);
}

void TSentrova::CloseSocket()
{
    if (sock >= 0)
        ::close(sock);
    sock = -1;
    connectInProgress = false;
}

// Sets resolver in every case, so WaitConnect has one path for all outcomes: an empty address
// finishes with ok false, a dotted IPv4 address with ok true, and anything else when the helper
// thread is done.
void TSentrova::StartResolve()
{
    const wxScopedCharBuffer host = address.utf8_str();
    in_addr numeric{};
    resolver = std::make_shared<Resolver>();
    if (host.length() == 0) {
        // "No row selected" and an empty address never connect anywhere.
        resolver->finished = true;
        return;
    }
    if (::inet_pton(AF_INET, host.data(), &numeric) == 1) {
        resolver->finished = true;
        resolver->ok = true;
        resolver->addr = numeric;
        return;
    }
    // The helper owns a share of the Resolver and a copy of the name. It can outlive this object
    // if the loop stops during a lookup, so it must not touch any member.
    std::shared_ptr<Resolver> r = resolver;
    std::string name(host.data(), host.length());
    try {
        std::thread([r, name]() {
            addrinfo hints{};
            hints.ai_family = AF_INET;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* res = nullptr;
            const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &res);
            std::lock_guard<std::mutex> g(r->lock);
            if (rc == 0 && res != nullptr) {
                r->ok = true;
                r->addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
            }
            if (res != nullptr)
                ::freeaddrinfo(res);
            r->finished = true;
            r->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        resolver->finished = true;  // no thread: treated as an address that does not resolve
    }
}

// One wait of at most 100 ms for the connection attempt. Pending: the wait ran
// out, or no attempt is in progress (it then returns at once). Failed: the
// attempt ended without a connection.
TSentrova::ConnectWait TSentrova::WaitConnect()
{
    // The first stage waits for the lookup and starts the connect; later calls poll that attempt.
    // Once the lookup has finished, resolver is dropped, so this stage is not entered again.
    if (sock < 0 && resolver) {
        std::unique_lock<std::mutex> g(resolver->lock);
        if (!resolver->done.wait_for(g, std::chrono::milliseconds(kConnectWaitMs),
                                     [this] { return resolver->finished; }))
            return ConnectWait::Pending;
        const bool ok = resolver->ok;
        const in_addr addr = resolver->addr;
        // Unlocks before the reset because the mutex lives inside the Resolver, which the reset
        // may destroy.
        g.unlock();
        resolver.reset();
        if (!ok)
            return ConnectWait::Pending;  // nothing to connect to: every wait fails at once

        sock = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (sock < 0)
            return ConnectWait::Pending;
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port & 0xFFFF));
        sa.sin_addr = addr;
        if (::connect(sock, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0)
            return ConnectWait::Connected;
        if (errno != EINPROGRESS) {
            CloseSocket();
            return ConnectWait::Failed;
        }
        connectInProgress = true;
        // The wait for completion happens on the next pass.
        return ConnectWait::Pending;
    }
    if (sock < 0 || !connectInProgress)
        return ConnectWait::Pending;

    pollfd p{sock, POLLOUT, 0};
    const int rc = ::poll(&p, 1, kConnectWaitMs);
    if (rc == 0)
        return ConnectWait::Pending;
    int err = 0;
    socklen_t len = sizeof err;
    // POLLOUT also fires when a connection is refused, so SO_ERROR decides the outcome. If poll
    // itself fails, the test stops at rc < 0 and errno still holds poll's error for the EINTR
    // check.
    if (rc < 0 || ::getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
        if (rc < 0 && errno == EINTR)
            return ConnectWait::Pending;
        CloseSocket();
        return ConnectWait::Failed;
    }
    connectInProgress = false;
    return ConnectWait::Connected;
}

// Takes ownership of fd and closes the socket held before. The control block is cleared before
// connected is set, so the loop does not start on the new link with old offsets.
void TSentrova::AdoptConnectedSocket(int fd)
{
    CloseSocket();
    sock = fd;
    {
        std::lock_guard<std::mutex> g(ioLock);
        ClearControlBlock();
    }
    connected = true;
}

void TSentrova::ConnectionLost()
{
    // No reconnect: with the socket gone every later wait fails at once, and the
    // loop ends after the connection delay's worth of failed waits.
    connected = false;
    CloseSocket();
}

// Waits up to 1 ms for input instead of a plain 1 ms sleep, so that a reply is
// taken as soon as it arrives.
void TSentrova::IdleWait()
{
    if (sock >= 0 && connected) {
        pollfd p{sock, POLLIN, 0};
        if (::poll(&p, 1, 1) >= 0)
            return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Sends at most one piece per pass and keeps its place in txOffset, so a frame the socket takes in
// parts continues on the next pass. A finished frame is released one pass later, when txOffset is
// found equal to WDG_FRAME_SIZE; until then write returns 0.
void TSentrova::Transmit()
{
    bool pending;
    bool lost = false;
    {
        std::lock_guard<std::mutex> g(ioLock);
        pending = ctl.txPending != 0;
        if (pending && ctl.txOffset == WDG_FRAME_SIZE)
            ctl.txPending = 0;  // the frame is out; write accepts again from now
        if (!ctl.txPending && logRequestHeld) {
            // A log fetch never stands still: the next-entry request that write
            // refused goes out as soon as the slot is free, while the fetch runs.
            logRequestHeld = false;
            // If the fetch was stopped meanwhile, the held request is dropped, as its flag is
            // already cleared. Otherwise it is sent right below, in this same pass.
            if (Watchdogs != nullptr && Watchdogs->GettingLog)
                pending = QueueLocked(heldLogRequest);
        }
        if (ctl.txPending) {
            const size_t n = WDG_FRAME_SIZE - ctl.txOffset;
            const uint8_t* from = txBuffer + ctl.txSlot * WDG_FRAME_SIZE + ctl.txOffset;
            // ioLock is held here, so a blocking call would stall write on other threads; an
            // adopted socket may be in blocking mode, hence MSG_DONTWAIT. MSG_NOSIGNAL makes a
            // closed peer an error instead of a SIGPIPE.
            const ssize_t sent = ::send(sock, from, n, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) {
                if (ctl.txOffset == 0 && static_cast<size_t>(sent) == WDG_FRAME_SIZE)
                    Trace("out", from, WDG_FRAME_SIZE);
                // The offset is narrowed to 8 bits here and in Receive, so WDG_FRAME_SIZE must
                // stay at 255 or less for the full-frame tests to come true.
                ctl.txOffset = static_cast<uint8_t>(ctl.txOffset + sent);
            } else if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                lost = true;
            }
        }
    }
    if (lost)
        ConnectionLost();
    else if (!pending)
        IdleWait();
}

void TSentrova::Receive()
{
    bool lost = false;
    bool idle = false;
    {
        std::lock_guard<std::mutex> g(ioLock);
        if (ctl.rxReady || stopRequested) {
            idle = true;
        } else {
            // Asks only for the rest of the current frame, so bytes of the next one stay in the
            // kernel until read has taken this one.
            const size_t n = WDG_FRAME_SIZE - ctl.rxOffset;
            if (n > 0) {
                uint8_t* into = rxBuffer + ctl.rxSlot * WDG_FRAME_SIZE + ctl.rxOffset;
                const ssize_t got = ::recv(sock, into, n, MSG_DONTWAIT);
                if (got > 0) {
                    ctl.rxOffset = static_cast<uint8_t>(ctl.rxOffset + got);
                    if (ctl.rxOffset == WDG_FRAME_SIZE)
                        ctl.rxReady = 1;
                } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    lost = true;  // closed by the peer, or reset; a partial frame is discarded
                    ctl.rxOffset = 0;
                }
            }
        }
    }
    if (lost)
        ConnectionLost();
    // A plain sleep, because unread bytes on the socket would make the poll in IdleWait return at
    // once and the loop would spin.
    if (idle)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Connects, then repeats Transmit, Receive and Communication in that order, so a reply completed
// in Receive is handled in the same pass.
wxThread::ExitCode TSentrova::Entry()
{
    Report(&TLinkView::SetConnectionStatus, _("Connecting..."));
    uint32_t failedWaits = 0;
    StartResolve();

    while (!TestDestroy() && !stopRequested) {
        if (!connected) {
            switch (WaitConnect()) {
            case ConnectWait::Pending: {
                ++failedWaits;
                // Read on each failed wait, so a changed setting takes effect during the attempt.
                // With 100, the 101st failed wait ends the loop: about 10 seconds for a silent
                // host, but roughly 0.1 second when WaitConnect returns at once and only the 1 ms
                // sleep in Communication is left.
                const uint32_t delay = Config != nullptr ? Config->ConnectDelay.load() : kDefaultConnectDelay;
                if (failedWaits > delay)
                    stopRequested = true;
                break;
            }
            case ConnectWait::Connected: {
                {
                    std::lock_guard<std::mutex> g(ioLock);
                    ClearControlBlock();  // anything queued while connecting is dropped
                }
                connected = true;
                // The owner's stop request is kept: clearing it here could lose a
                // Disconnect made during the wait and leave the owner waiting.
                Report(&TLinkView::SetConnectionStatus, _("Connected"));
                failedWaits = 0;
                break;
            }
            case ConnectWait::Failed:
                stopRequested = true;
                break;
            }
            if (!connected) {
                Communication();
                continue;
            }
        }
        if (stopRequested) {
            Communication();
            continue;
        }
        Transmit();
        if (connected)
            Receive();
        Communication();
    }

    if (sock >= 0) {
        connected = false;
        CloseSocket();
    }
    // Gives up only this side's share; a lookup still running keeps its Resolver until it ends.
    resolver.reset();
    Report(&TLinkView::SetConnectionStatus, _("Disconnected"));
    return 0;
}

// Looked up afresh for each reply. Callers hold DataLock from the lookup until they have finished
// with the record, and drop the data on null.
TWDGData* TSentrova::OwnRecord() const
{
    return Watchdogs != nullptr ? Watchdogs->GetWDGDataBySerial(entrySerial) : nullptr;
}

// Handles at most one frame per call. With none ready it idles for about 1 ms, which also paces
// the loop while there is no connection.
void TSentrova::Communication()
{
    TWDGProtocol frame;
    if (read(&frame) == 0) {
        IdleWait();
        return;
    }
    Trace("in", frame.bytes, WDG_FRAME_SIZE);
    if (!frame.CrcValid())
        return;

    switch (frame.Command()) {
    case cmdGetInfo: {
        if (Watchdogs != nullptr) {
            std::lock_guard<std::recursive_mutex> g(Watchdogs->DataLock());
            TWDGData* d = OwnRecord();
            if (d != nullptr) {
                d->StoreStatus(frame.InfoStatus());
                Watchdogs->DataUpdated = true;
            }
        }
        Report(&TLinkView::SetGetInfoStatus, _("Info received"));
        break;
    }
    case cmdSetSettings:
        Report(&TLinkView::SetSetSettingsStatus, _("Setings are set"));
        break;
    case cmdGetLogEntry:
        HandleLogEntry(frame);
        break;
    case cmdClearLog: {
        if (Watchdogs != nullptr) {
            std::lock_guard<std::recursive_mutex> g(Watchdogs->DataLock());
            TWDGData* d = OwnRecord();
            if (d != nullptr) {
                d->ClearLog();
                Watchdogs->DataUpdated = true;
            }
        }
        break;
    }
    default:
        break;
    }
}

// Each reply triggers the next request. With 3 entries and start entry 1, the reply for index 0
// clears the local log, is stored and asks for index 1, shown as entry 2 of 3. At index 2 the test
// 2 + 1 < 3 fails, so GettingLog is cleared and the fetch ends.
void TSentrova::HandleLogEntry(const TWDGProtocol& frame)
{
    if (Watchdogs == nullptr)
        return;
    const uint32_t index = frame.GetU32(WDGOfs::LogIndex);
    // DataLock is taken first and ioLock further down; taking them the other way round elsewhere
    // could deadlock.
    std::lock_guard<std::recursive_mutex> g(Watchdogs->DataLock());
    TWDGData* d = OwnRecord();
    if (d == nullptr)
        return;
    const uint32_t total = static_cast<uint32_t>(d->GetValue(dvLogEntries));
    const unsigned long startEntry = view != nullptr ? view->GetStartEntry() : 1;
    if (static_cast<uint32_t>(index + 1) == static_cast<uint32_t>(startEntry))
        d->ClearLog();  // a fetch replaces the local log, starting with its first reply
    // A full local log also ends the fetch: the entry is not added and no further one is
    // requested.
    const bool full = d->GetLogItemsCount() >= WDG_LOG_ITEMS_MAX;
    if (!full) {
        const TWDLogItemClient item = frame.LogItem();
        d->AddLogItem(&item);
    }

    // 64-bit so that index 4294967295 never wraps round to a request for entry 0.
    if (!full && Watchdogs->GettingLog && static_cast<uint64_t>(index) + 1 < total) {
        TWDGProtocol next = TWDGProtocol::GetLogEntryRequest(index + 1);
        next.StoreCrc();
        Report(&TLinkView::SetLogEntriesText,
               wxString::Format(_("getting %2u/%2u entry..."), static_cast<unsigned>(index + 2),
                                static_cast<unsigned>(total)));
        // Queued, or held under the same lock so the transmit step cannot
        // free the slot in between and miss it.
        std::lock_guard<std::mutex> io(ioLock);
        if (!QueueLocked(next)) {
            heldLogRequest = next;
            logRequestHeld = true;
        }
    } else {
        Watchdogs->GettingLog = false;
    }
    Watchdogs->DataUpdated = true;
}
