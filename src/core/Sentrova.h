// The window's link thread: one TCP connection to a watchdog server, over
// which it paces the window's requests, files the replies into the watchdog's
// record, drives log fetches and reports its texts. Frames are moved and
// judged by the session's code (WdSession.h), their layout is WdFrame.h.
#ifndef SENTROVA_SENTROVA_H
#define SENTROVA_SENTROVA_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <wx/string.h>
#include <wx/thread.h>

#include "GlobalData.h"
#include "WdFrame.h"
#include "platform/Net.h"

class TWdSession;

// The window's text of SettingsNotTaken: empty when the device holds every
// field sent; otherwise "Not applied: " and each differing field as held and
// as sent, for example "Not applied: Trigger time 45000 (sent 654321)".
wxString SettingsNotApplied(const TWDGProtocol& sent, const TWDGStatus& held);

// ---- What the link thread reports --------------------------------------

// Implemented by the main window. Every call may come from the link thread and
// must return without waiting for the GUI thread.
class TLinkView {
public:
    virtual ~TLinkView() = default;
    virtual void SetConnectionStatus(const wxString& text) = 0;
    virtual void SetGetInfoStatus(const wxString& text) = 0;
    virtual void SetSetSettingsStatus(const wxString& text) = 0;
    virtual void SetLogEntriesText(const wxString& text) = 0;
    // Current 1-based value of the start-entry control, safe from any thread.
    virtual unsigned long GetStartEntry() const = 0;
    // The status read back after the settings request `sent` was acknowledged,
    // and the acknowledgement of a clear-log request: where the window learns
    // how its device-changing actions ended (for the audit trail).
    virtual void SettingsReadBack(const TWDGProtocol& sent, const TWDGStatus& held)
    {
        (void)sent;
        (void)held;
    }
    virtual void LogCleared() {}
    // Why the link ended by itself (a refused or unanswered connect, a name
    // that does not resolve, a connection the server closed or that died),
    // handed over just before its "Disconnected"; not when its owner stopped it.
    virtual void SetLinkEndReason(const wxString& reason) { (void)reason; }
};

// ---- The link thread ----------------------------------------------------

struct TSentrovaParams {
    unsigned long wdIndex = 0;
    wxString address;
    unsigned long port = 0;     // an entry the target rule refuses is not connected
    TLinkView* view = nullptr;  // where texts go; null drops them
};

class TSentrova : public wxThread {
public:
    explicit TSentrova(const TSentrovaParams* params);
    ~TSentrova() override;

    // Queues a frame for sending, adding its CRC. 53 when queued, 0 when a
    // frame is still being sent (the new one is then lost).
    int write(const TWDGProtocol* frame);
    // Takes the complete received frame, if any: 53, or 0 with `frame` untouched.
    int read(TWDGProtocol* frame);

    // Owner's bookkeeping: Created after Create() succeeded, Started only after
    // Run() succeeded, so that the owner never waits for a thread that never ran.
    bool Created = false;
    bool Started = false;

    std::atomic<bool> connected;
    std::atomic<bool> stopRequested;
    // What the owner needs to judge the link without its texts: whether the
    // connection was ever made, how many valid status replies came, and
    // whether Entry has returned (the link ended by itself unless stopped).
    std::atomic<bool> everConnected{false};
    std::atomic<uint64_t> statusReplies{0};
    std::atomic<bool> finished{false};
    // Sets stopRequested and wakes a sleeping link, so that it ends at once; a
    // flag set directly is seen within the idle wait (at most 100 ms).
    void RequestStop();

    // For tests: the transmit control state, and the log entry whose reply
    // is awaited (false: none).
    uint8_t TxSlot() const;
    bool TxPending() const;
    bool LogEntryAwaited(uint32_t* index) const;
    // Valid frames dropped because they answered nothing asked (a log entry
    // other than the one requested last).
    std::atomic<uint64_t> strayFrames{0};

    const unsigned long wdIndex;
    const wxString address;
    const unsigned long port;

    // The list entry this link files into (TWatchdog::GetSerial), 0 for none.
    uint64_t EntrySerial() const { return entrySerial; }

protected:
    ExitCode Entry() override;

    // The steps of one pass, open to test harnesses that drive a link over a
    // socket of their own (see AdoptConnectedSocket) without running Entry.
    // None of them waits; each says whether it moved anything.
    bool Communication();
    bool Transmit();
    bool Receive();
    // Takes `fd` as an established connection, as Entry does once connected.
    void AdoptConnectedSocket(platform::Socket fd);

private:
    void ClearControlBlock();
    bool QueueLocked(const TWDGProtocol& frame);
    bool TransmitLocked(bool& lost);
    bool ConnectThroughSession();
    void RunConnected();
    void ConnectionLost();
    void EndFetch();
    void CloseSocket();
    bool WaitForWork();
    void Wake();
    void Report(void (TLinkView::*setter)(const wxString&), const wxString& text) const;
    void HandleInfo(const TWDGStatus& status);
    void HandleSettingsAck();
    void HandleLogCleared();
    bool TakeLogReply(const TWDGProtocol& reply);
    void HandleLogEntry(const TWDGProtocol& frame);
    TWDGData* OwnRecord() const;  // call with the list's DataLock held
    void Trace(const char* direction, const uint8_t* data, size_t length) const;

    TLinkView* const view;
    uint64_t entrySerial;  // the list entry this link files into
    uint8_t* rxBuffer;  // two receive slots of 53 bytes
    uint8_t* txBuffer;  // two transmit slots of 53 bytes
    struct ControlBlock {
        uint8_t txSlot;
        uint8_t rxSlot;
        uint8_t txOffset;
        uint8_t rxOffset;
        uint8_t rxReady;
        uint8_t txPending;
    } ctl;
    // Guards ctl, both buffers, the held-back requests and the read-back
    // state; taken by write, read, the transmit and receive steps and the
    // connection-time clearing.
    mutable std::mutex ioLock;
    bool logRequestHeld = false;  // a next-entry request refused by write, sent once the slot frees
    TWDGProtocol heldLogRequest;
    // The log-entry request sent last, until its reply came: the one log
    // reply that is taken.
    bool logAsked = false;
    TWDGProtocol logRequest;
    bool infoRequestHeld = false;  // the read-back status request, sent once the slot frees
    // Read-back of a settings request: the last one queued awaits its
    // acknowledgement, then the status reply that follows is compared with it.
    bool settingsAwaitAck = false;
    bool settingsAwaitStatus = false;
    TWDGProtocol settingsSent;

    // Signalled by write so that an idle link, asleep on its socket, sends a
    // queued frame at once.
    platform::TWaker waker;

    // Resolves and connects for Entry, then hands the socket over; null when
    // the entry has no usable address or port. Kept for the link's life so
    // that RequestStop can cancel an attempt from the owner's thread.
    std::unique_ptr<TWdSession> session;
    // The socket belongs to the link thread alone: only Entry touches it.
    platform::Socket sock = platform::NO_SOCKET;
    // Why the link ends by itself, for SetLinkEndReason; the link thread's alone.
    std::string endReason;
    int lostError = 0;  // the socket error that lost the connection; 0: the server closed it
};

extern TSentrova* Sentrova;

// Trace mask for a hex dump of every frame (WXTRACE=wdlink).
#define WDLINK_TRACE_MASK "wdlink"

#endif
