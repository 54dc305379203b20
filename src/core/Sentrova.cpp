// Frame helpers and the link thread.
#include "Sentrova.h"

#include <cstring>

#include <wx/intl.h>

#include "fcs.h"

// ---- TWDGProtocol -------------------------------------------------------

TWDGProtocol::TWDGProtocol()
{
    std::memset(bytes, 0, sizeof bytes);
}

TWDGProtocol::TWDGProtocol(uint8_t command) : TWDGProtocol()
{
    bytes[0] = command;
}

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
    std::memcpy(&item, bytes + WDGOfs::LogItem, sizeof item);
    return item;
}

namespace {

// The settings of a cmdSetSettings request, in the order every output lists them.
struct TSettingKey {
    uint32_t field;
    const char* key;
    const char* name;  // the window's word
};
constexpr TSettingKey kSettings[] = {{sfTriggerTime, "trigger_time", wxTRANSLATE("Trigger time")},
                                     {sfResetTime, "reset_time", wxTRANSLATE("Reset time")},
                                     {sfBeeping, "beeping", wxTRANSLATE("Beeping")},
                                     {sfStopResets, "stop_resets", wxTRANSLATE("Stop resets")}};

uint32_t SentValue(const TWDGProtocol& f, uint32_t field)
{
    switch (field) {
    case sfTriggerTime:
        return f.GetU32(WDGOfs::SetTriggerTime);
    case sfResetTime:
        return f.GetU32(WDGOfs::SetResetTime);
    case sfBeeping:
        return SwitchOn(f.bytes[WDGOfs::SetBeeping]) ? 1 : 0;
    default:
        return SwitchOn(f.bytes[WDGOfs::SetStopResets]) ? 1 : 0;
    }
}

uint32_t HeldValue(const TWDGStatus& s, uint32_t field)
{
    switch (field) {
    case sfTriggerTime:
        return s.triggerTime;
    case sfResetTime:
        return s.resetTime;
    case sfBeeping:
        return s.BeepingOn() ? 1 : 0;
    default:
        return s.StopResetsOn() ? 1 : 0;
    }
}

uint32_t SettingsMask(const TWDGProtocol& request)
{
    return request.Command() == cmdSetSettings ? request.GetU32(WDGOfs::SetMask) : 0;
}

}  // namespace

std::vector<TSettingDifference> SettingsNotTaken(const TWDGProtocol& sent, const TWDGStatus& held)
{
    std::vector<TSettingDifference> differing;
    const uint32_t mask = SettingsMask(sent);
    for (const TSettingKey& k : kSettings) {
        if (!(mask & k.field))
            continue;
        const uint32_t sentValue = SentValue(sent, k.field);
        const uint32_t heldValue = HeldValue(held, k.field);
        if (sentValue != heldValue)
            differing.push_back({k.field, k.key, sentValue, heldValue});
    }
    return differing;
}

std::vector<std::pair<std::string, uint64_t>> SentSettings(const TWDGProtocol& request)
{
    std::vector<std::pair<std::string, uint64_t>> settings;
    const uint32_t mask = SettingsMask(request);
    for (const TSettingKey& k : kSettings)
        if (mask & k.field)
            settings.emplace_back(k.key, SentValue(request, k.field));
    return settings;
}

wxString SettingsNotApplied(const TWDGProtocol& sent, const TWDGStatus& held)
{
    wxString differing;
    for (const TSettingDifference& d : SettingsNotTaken(sent, held)) {
        const char* name = "";
        for (const TSettingKey& k : kSettings)
            if (k.field == d.field)
                name = k.name;
        if (!differing.empty())
            differing += ", ";
        differing += wxString::Format("%s %lu (%s %lu)", wxGetTranslation(name), static_cast<unsigned long>(d.held),
                                      _("sent"), static_cast<unsigned long>(d.sent));
    }
    return differing.empty() ? differing : _("Not applied: ") + differing;
}

// ---- The link thread ----------------------------------------------------

#include <thread>

#include <wx/log.h>

#include "Config.h"
#include "WatchdogClass.h"
#include "WdSession.h"
#include "WdTarget.h"
#include "platform/Net.h"

TSentrova* Sentrova = nullptr;

namespace {
constexpr int kConnectWaitMs = 100;
constexpr unsigned kDefaultConnectDelay = 100;
// Longest sleep of a connected, idle link: how late it sees a stop flag set
// without RequestStop, or the toolkit's Delete. Anything to send or receive,
// and RequestStop, wake it at once.
constexpr int kIdleWaitMs = 100;

uint32_t ConnectDelay()
{
    return Config != nullptr ? Config->ConnectDelay.load() : kDefaultConnectDelay;
}

// The connection delay counts waits of 100 ms, and even a delay of 0 gives
// the server one of them.
std::chrono::milliseconds ConnectWindow()
{
    return std::chrono::milliseconds((static_cast<int64_t>(ConnectDelay()) + 1) * kConnectWaitMs);
}

// The entry's port as the target rule sees it: a value that does not fit
// stays out of range instead of wrapping into it.
uint32_t RulePort(unsigned long port)
{
    return port > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(port);
}
}  // namespace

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
    if (Watchdogs != nullptr && wdIndex <= UINT32_MAX)
        entrySerial = Watchdogs->GetSerial(static_cast<uint32_t>(wdIndex));
    // Without a usable waker the idle wait still ends after kIdleWaitMs; a
    // queued frame then waits that long at most.
    // An entry the target rule refuses is never connected: the link then
    // ends as one whose address does not resolve.
    const std::string host = address.utf8_string();
    if (EndpointProblem(host, RulePort(port)).empty())
        session = std::make_unique<TWdSession>(host, static_cast<uint16_t>(port), ConnectWindow());
}

TSentrova::~TSentrova()
{
    CloseSocket();
    delete[] rxBuffer;
    delete[] txBuffer;
}

void TSentrova::ClearControlBlock()
{
    ctl = ControlBlock{0, 0, 0, 0, 0, 0};
    logRequestHeld = false;
    infoRequestHeld = false;
    settingsAwaitAck = false;
    settingsAwaitStatus = false;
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

int TSentrova::write(const TWDGProtocol* frame)
{
    if (frame == nullptr)
        return 0;
    TWDGProtocol copy = *frame;
    copy.StoreCrc();
    {
        std::lock_guard<std::mutex> g(ioLock);
        if (!QueueLocked(copy))
            return 0;
        if (copy.Command() == cmdSetSettings) {
            // The newest settings request is the one its acknowledgement answers.
            settingsSent = copy;
            settingsAwaitAck = true;
            settingsAwaitStatus = false;
        }
    }
    Wake();
    return static_cast<int>(WDG_FRAME_SIZE);
}

// Copies a frame (CRC already in place) into the idle transmit slot and, when
// no frame is being sent, makes it the one to send. Call with ioLock held.
bool TSentrova::QueueLocked(const TWDGProtocol& frame)
{
    const uint8_t idle = ctl.txSlot ^ 1;
    std::memcpy(txBuffer + idle * WDG_FRAME_SIZE, frame.bytes, WDG_FRAME_SIZE);
    if (ctl.txPending)
        return false;
    ctl.txSlot = idle;
    ctl.txOffset = 0;
    ctl.txPending = 1;
    return true;
}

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
    platform::CloseSocket(sock);
    sock = platform::NO_SOCKET;
}

void TSentrova::RequestStop()
{
    stopRequested = true;
    if (session)
        session->Cancel();  // a connection attempt ends at once too
    Wake();
}

void TSentrova::Wake()
{
    waker.Wake();
}

// Resolves and connects through the session, on this thread, within the
// connection delay; the stop flag and the toolkit's Delete end the attempt.
// Connected: the link owns the session's socket from now on. Pending: no
// attempt could start (the name does not resolve, or the entry is unusable),
// and the loop counts its passes as failed waits. Failed: refused, not
// connected within the delay, or stopped.
TSentrova::ConnectWait TSentrova::ConnectThroughSession()
{
    if (!session)
        return ConnectWait::Pending;
    session->SetStopCheck([this] { return stopRequested.load() || TestDestroy(); });
    if (!session->Connect()) {
        if (!stopRequested && !TestDestroy())
            endReason = session->ErrorText();
        return session->LastError() == TWdError::Resolve ? ConnectWait::Pending : ConnectWait::Failed;
    }
    AdoptConnectedSocket(session->Release());
    return ConnectWait::Connected;
}

void TSentrova::AdoptConnectedSocket(platform::Socket fd)
{
    CloseSocket();
    sock = fd;
    {
        std::lock_guard<std::mutex> g(ioLock);
        ClearControlBlock();
    }
    connected = true;
}

// A fetch belongs to its link: when the link goes, so does the fetch, and the
// window is told to draw the log area again.
void TSentrova::EndFetch()
{
    if (Watchdogs != nullptr && Watchdogs->GettingLog.exchange(false))
        Watchdogs->DataUpdated = true;
}

void TSentrova::ConnectionLost()
{
    // No reconnect: with the socket gone every later pass is a failed wait, and
    // the loop ends after the connection delay's worth of them.
    if (!stopRequested)
        endReason = lostError != 0 ? "connection lost: " + platform::NetErrorText(lostError)
                                   : std::string("the server closed the connection");
    connected = false;
    CloseSocket();
    EndFetch();
}

// Sleeps until the socket has input (or room for a frame that is waiting to go
// out), write queues a frame, or kIdleWaitMs pass. True when the socket has
// input (or an error or hang-up to read).
bool TSentrova::WaitForWork()
{
    bool wantOut;
    {
        std::lock_guard<std::mutex> g(ioLock);
        wantOut = ctl.txPending && ctl.txOffset < WDG_FRAME_SIZE;
    }
    platform::TReadiness ready;
    if (!platform::WaitSocketOrWaker(sock, wantOut, waker, kIdleWaitMs, ready))
        return false;
    if (ready.woken)
        waker.Drain();
    return ready.readable;
}

bool TSentrova::Transmit()
{
    bool moved = false;
    bool lost = false;
    {
        std::lock_guard<std::mutex> g(ioLock);
        if (ctl.txPending && ctl.txOffset == WDG_FRAME_SIZE) {
            ctl.txPending = 0;  // the frame is out; write accepts again from now
            moved = true;
        }
        if (!ctl.txPending && logRequestHeld) {
            // A log fetch never stands still: the next-entry request that write
            // refused goes out as soon as the slot is free, while the fetch runs.
            logRequestHeld = false;
            if (Watchdogs != nullptr && Watchdogs->GettingLog)
                moved |= QueueLocked(heldLogRequest);
        }
        if (!ctl.txPending && infoRequestHeld) {
            infoRequestHeld = false;
            TWDGProtocol info = TWDGProtocol::GetInfoRequest();
            info.StoreCrc();
            moved |= QueueLocked(info);
        }
        if (ctl.txPending && ctl.txOffset < WDG_FRAME_SIZE) {
            const size_t n = WDG_FRAME_SIZE - ctl.txOffset;
            const uint8_t* from = txBuffer + ctl.txSlot * WDG_FRAME_SIZE + ctl.txOffset;
            int e = 0;
            const ptrdiff_t sent = platform::SendSome(sock, from, n, e);
            if (sent > 0) {
                if (ctl.txOffset == 0 && static_cast<size_t>(sent) == WDG_FRAME_SIZE)
                    Trace("out", from, WDG_FRAME_SIZE);
                ctl.txOffset = static_cast<uint8_t>(ctl.txOffset + sent);
                moved = true;
            } else if (sent < 0) {
                lost = true;
                lostError = e;
            }
        }
    }
    if (lost) {
        ConnectionLost();
        return false;
    }
    return moved;
}

bool TSentrova::Receive()
{
    bool lost = false;
    bool moved = false;
    {
        std::lock_guard<std::mutex> g(ioLock);
        if (!ctl.rxReady && !stopRequested) {
            const size_t n = WDG_FRAME_SIZE - ctl.rxOffset;
            if (n > 0) {
                uint8_t* into = rxBuffer + ctl.rxSlot * WDG_FRAME_SIZE + ctl.rxOffset;
                int e = 0;
                const ptrdiff_t got = platform::ReceiveSome(sock, into, n, e);
                if (got > 0) {
                    ctl.rxOffset = static_cast<uint8_t>(ctl.rxOffset + got);
                    if (ctl.rxOffset == WDG_FRAME_SIZE)
                        ctl.rxReady = 1;
                    moved = true;
                } else if (got < 0 || e == 0) {
                    lost = true;  // closed by the peer, or reset; a partial frame is discarded
                    lostError = got < 0 ? e : 0;
                    ctl.rxOffset = 0;
                }
            }
        }
    }
    if (lost)
        ConnectionLost();
    return moved;
}

// A connected link runs its passes back to back while anything moves and
// otherwise sleeps on its socket and on write's wake-up (WaitForWork). The
// 1 ms passes are kept where the connection delay counts them: a link without
// a connection (lost, or nothing to connect to) ends after ConnectDelay + 1
// passes of 1 ms each.
wxThread::ExitCode TSentrova::Entry()
{
    Report(&TLinkView::SetConnectionStatus, _("Connecting..."));
    uint32_t failedWaits = 0;
    switch (ConnectThroughSession()) {
    case ConnectWait::Connected:
        // Anything queued while connecting was dropped with the control block.
        // The owner's stop request is kept: clearing it here could lose a
        // Disconnect made during the attempt and leave the owner waiting.
        everConnected = true;
        Report(&TLinkView::SetConnectionStatus, _("Connected"));
        break;
    case ConnectWait::Failed:
        stopRequested = true;
        break;
    case ConnectWait::Pending:
        break;
    }

    // Whether the socket may have input: the receive step is skipped after it
    // found none, until the idle wait reports some.
    bool readable = true;
    while (!TestDestroy() && !stopRequested) {
        if (!connected) {
            if (++failedWaits > ConnectDelay())
                stopRequested = true;
            if (!Communication())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (stopRequested) {
            Communication();
            continue;
        }
        bool moved = Transmit();
        if (connected && readable) {
            readable = Receive();
            moved |= readable;
        }
        if (Communication()) {
            // A whole frame was taken: a reply comes only after the next
            // request, which goes out at once; the idle wait reports any input.
            readable = false;
            moved = true;
            if (connected)
                Transmit();
        }
        if (!moved && connected)
            readable = WaitForWork();
    }

    if (sock >= 0) {
        connected = false;
        CloseSocket();
    }
    EndFetch();
    if (!endReason.empty())
        Report(&TLinkView::SetLinkEndReason, wxString::FromUTF8(endReason));
    Report(&TLinkView::SetConnectionStatus, _("Disconnected"));
    finished = true;
    return 0;
}

TWDGData* TSentrova::OwnRecord() const
{
    return Watchdogs != nullptr ? Watchdogs->GetWDGDataBySerial(entrySerial) : nullptr;
}

bool TSentrova::Communication()
{
    TWDGProtocol frame;
    if (read(&frame) == 0)
        return false;
    Trace("in", frame.bytes, WDG_FRAME_SIZE);
    if (!frame.CrcValid())
        return true;

    switch (frame.Command()) {
    case cmdGetInfo: {
        const TWDGStatus status = frame.InfoStatus();
        if (Watchdogs != nullptr) {
            std::lock_guard<std::recursive_mutex> g(Watchdogs->DataLock());
            TWDGData* d = OwnRecord();
            if (d != nullptr) {
                d->StoreStatus(status);
                Watchdogs->DataUpdated = true;
            }
        }
        ++statusReplies;
        Report(&TLinkView::SetGetInfoStatus, _("Info received"));
        bool judge = false;
        TWDGProtocol sent;
        {
            std::lock_guard<std::mutex> io(ioLock);
            if (settingsAwaitStatus) {
                settingsAwaitStatus = false;
                judge = true;
                sent = settingsSent;
            }
        }
        if (judge) {
            const wxString verdict = SettingsNotApplied(sent, status);
            if (!verdict.empty())
                Report(&TLinkView::SetSetSettingsStatus, verdict);
            if (view != nullptr)
                view->SettingsReadBack(sent, status);
        }
        break;
    }
    case cmdSetSettings: {
        Report(&TLinkView::SetSetSettingsStatus, _("Setings are set"));
        // An acknowledgement is not proof: read the status back once and
        // compare it with what was sent.
        std::lock_guard<std::mutex> io(ioLock);
        if (settingsAwaitAck) {
            settingsAwaitAck = false;
            settingsAwaitStatus = true;
            TWDGProtocol info = TWDGProtocol::GetInfoRequest();
            info.StoreCrc();
            if (!QueueLocked(info))
                infoRequestHeld = true;
        }
        break;
    }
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
        if (view != nullptr)
            view->LogCleared();
        break;
    }
    default:
        break;
    }
    return true;
}

void TSentrova::HandleLogEntry(const TWDGProtocol& frame)
{
    if (Watchdogs == nullptr)
        return;
    const uint32_t index = frame.GetU32(WDGOfs::LogIndex);
    std::lock_guard<std::recursive_mutex> g(Watchdogs->DataLock());
    TWDGData* d = OwnRecord();
    if (d == nullptr)
        return;
    const uint32_t total = static_cast<uint32_t>(d->GetValue(dvLogEntries));
    const unsigned long startEntry = view != nullptr ? view->GetStartEntry() : 1;
    if (static_cast<uint32_t>(index + 1) == static_cast<uint32_t>(startEntry))
        d->ClearLog();  // a fetch replaces the local log, starting with its first reply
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
