// The link thread, and the window's text of a settings read-back.
#include "Sentrova.h"

#include <cstring>
#include <thread>

#include <wx/intl.h>
#include <wx/log.h>

#include "Config.h"
#include "WatchdogClass.h"
#include "WdSession.h"
#include "WdTarget.h"
#include "platform/Net.h"

namespace {

// The window's word for each setting a read-back compares.
struct TSettingName {
    uint32_t field;
    const char* name;
};
constexpr TSettingName kSettingNames[] = {{sfTriggerTime, wxTRANSLATE("Trigger time")},
                                          {sfResetTime, wxTRANSLATE("Reset time")},
                                          {sfBeeping, wxTRANSLATE("Beeping")},
                                          {sfStopResets, wxTRANSLATE("Stop resets")}};

}  // namespace

wxString SettingsNotApplied(const TWDGProtocol& sent, const TWDGStatus& held)
{
    wxString differing;
    for (const TSettingDifference& d : SettingsNotTaken(sent, held)) {
        const char* name = "";
        for (const TSettingName& k : kSettingNames)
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

TSentrova* Sentrova = nullptr;

namespace {
// Longest sleep of a connected, idle link: how late it sees a stop flag set
// without RequestStop, or the toolkit's Delete. Anything to send or receive,
// and RequestStop, wake it at once.
constexpr int kIdleWaitMs = 100;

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
        session = std::make_unique<TWdSession>(host, static_cast<uint16_t>(port), ConnectTimeFor(Config));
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
    logAsked = false;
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

bool TSentrova::LogEntryAwaited(uint32_t* index) const
{
    std::lock_guard<std::mutex> g(ioLock);
    if (logAsked && index != nullptr)
        *index = logRequest.GetU32(WDGOfs::LogIndex);
    return logAsked;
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
// no frame is being sent, makes it the one to send. A log-entry request sent
// is the one whose reply is awaited from now on: an older chain's late reply
// no longer counts. Call with ioLock held.
bool TSentrova::QueueLocked(const TWDGProtocol& frame)
{
    const uint8_t idle = ctl.txSlot ^ 1;
    std::memcpy(txBuffer + idle * WDG_FRAME_SIZE, frame.bytes, WDG_FRAME_SIZE);
    if (ctl.txPending)
        return false;
    ctl.txSlot = idle;
    ctl.txOffset = 0;
    ctl.txPending = 1;
    if (frame.Command() == cmdGetLogEntry) {
        logAsked = true;
        logRequest = frame;
    }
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
// True: the link owns the session's socket from now on. False: the entry is
// unusable, the name does not resolve, the server refused or did not answer
// within the delay, or the attempt was stopped.
bool TSentrova::ConnectThroughSession()
{
    if (!session)
        return false;
    session->SetStopCheck([this] { return stopRequested.load() || TestDestroy(); });
    if (!session->Connect()) {
        if (!stopRequested && !TestDestroy())
            endReason = session->ErrorText();
        return false;
    }
    AdoptConnectedSocket(session->Release());
    return true;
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

// The link never reconnects: it ends once the pass that saw the loss is over.
void TSentrova::ConnectionLost()
{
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

// Sends a request that write refused meanwhile once the slot is free, then
// as much of the frame being sent as the socket takes. Call with ioLock held.
bool TSentrova::TransmitLocked(bool& lost)
{
    bool moved = false;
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
        const uint8_t* frame = txBuffer + ctl.txSlot * WDG_FRAME_SIZE;
        size_t done = ctl.txOffset;
        int e = 0;
        const TFrameIo io = SendFramePart(sock, frame, done, e);
        if (io == TFrameIo::Moved) {
            if (ctl.txOffset == 0 && done == WDG_FRAME_SIZE)
                Trace("out", frame, WDG_FRAME_SIZE);
            ctl.txOffset = static_cast<uint8_t>(done);
            moved = true;
        } else if (io != TFrameIo::Blocked) {
            lost = true;
            lostError = e;
        }
    }
    return moved;
}

bool TSentrova::Transmit()
{
    bool lost = false;
    bool moved;
    {
        std::lock_guard<std::mutex> g(ioLock);
        moved = TransmitLocked(lost);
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
            size_t done = ctl.rxOffset;
            int e = 0;
            const TFrameIo io = ReceiveFramePart(sock, rxBuffer + ctl.rxSlot * WDG_FRAME_SIZE, done, e);
            if (io == TFrameIo::Moved) {
                ctl.rxOffset = static_cast<uint8_t>(done);
                ctl.rxReady = done == WDG_FRAME_SIZE;
                moved = true;
            } else if (io != TFrameIo::Blocked) {
                lost = true;  // closed by the peer, or reset; a partial frame is discarded
                lostError = io == TFrameIo::Failed ? e : 0;
                ctl.rxOffset = 0;
            }
        }
    }
    if (lost)
        ConnectionLost();
    return moved;
}

wxThread::ExitCode TSentrova::Entry()
{
    Report(&TLinkView::SetConnectionStatus, _("Connecting..."));
    if (ConnectThroughSession()) {
        // Anything queued while connecting was dropped with the control block.
        // The owner's stop request is kept: clearing it here could lose a
        // Disconnect made during the attempt and leave the owner waiting.
        everConnected = true;
        Report(&TLinkView::SetConnectionStatus, _("Connected"));
        RunConnected();
    } else {
        stopRequested = true;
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

// Passes run back to back while anything moves; otherwise the link sleeps on
// its socket and on write's wake-up (WaitForWork). The loop ends when the
// owner stops it or the connection is lost.
void TSentrova::RunConnected()
{
    // Whether the socket may have input: the receive step is skipped after it
    // found none, until the idle wait reports some.
    bool readable = true;
    while (!TestDestroy() && !stopRequested && connected) {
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
}

TWDGData* TSentrova::OwnRecord() const
{
    return Watchdogs != nullptr ? Watchdogs->GetWDGDataBySerial(entrySerial) : nullptr;
}

// Replies other than log entries are taken by their command code alone, also
// unasked (a server may send its status by itself); a log entry only when it
// answers the request sent last (TakeLogReply).
bool TSentrova::Communication()
{
    TWDGProtocol frame;
    if (read(&frame) == 0)
        return false;
    Trace("in", frame.bytes, WDG_FRAME_SIZE);
    if (!frame.CrcValid())
        return true;

    switch (frame.Command()) {
    case cmdGetInfo:
        HandleInfo(frame.InfoStatus());
        break;
    case cmdSetSettings:
        HandleSettingsAck();
        break;
    case cmdGetLogEntry:
        if (TakeLogReply(frame))
            HandleLogEntry(frame);
        break;
    case cmdClearLog:
        HandleLogCleared();
        break;
    default:
        break;
    }
    return true;
}

void TSentrova::HandleInfo(const TWDGStatus& status)
{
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
}

void TSentrova::HandleSettingsAck()
{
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
}

void TSentrova::HandleLogCleared()
{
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
}

// A log entry counts once, and only as the reply to the request sent last:
// a late reply to an earlier request (a fetch stopped and started again
// before it came) would otherwise start a second chain of requests beside
// the new one, and the two would interleave their entries.
bool TSentrova::TakeLogReply(const TWDGProtocol& reply)
{
    std::lock_guard<std::mutex> io(ioLock);
    if (!logAsked || !ReplyAnswers(logRequest, reply)) {
        ++strayFrames;
        return false;
    }
    logAsked = false;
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
