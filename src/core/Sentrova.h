// The 53-byte frame exchanged with a watchdog server, and the link thread that
// owns one TCP connection to a server: it sends queued requests, assembles and
// checks replies, files them into the watchdog's record and drives log fetches.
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
#include "platform/Net.h"

class TWdSession;

// ---- Frame layout -------------------------------------------------------

constexpr size_t WDG_FRAME_SIZE = 53;
constexpr size_t WDG_CRC_OFFSET = 51;  // CRC of bytes 0-50, low byte first

enum TWDGCommand : uint8_t {
    cmdGetInfo = 0,
    cmdSetSettings = 1,
    cmdGetLogEntry = 2,
    cmdClearLog = 3
};

// Field mask bits of a cmdSetSettings request.
enum TWDGSettingsField : uint32_t {
    sfTriggerTime = 0x01,
    sfResetTime = 0x02,
    sfStopResets = 0x04,
    sfResetNow = 0x08,
    sfClearCounters = 0x10,
    sfBeeping = 0x20
};

// Byte offsets inside a frame.
namespace WDGOfs {
// cmdSetSettings request
constexpr size_t SetAlwaysOne = 1;
constexpr size_t SetMask = 2;
constexpr size_t SetResetTime = 6;
constexpr size_t SetBeeping = 10;
constexpr size_t SetStopResets = 11;
constexpr size_t SetResetNow = 12;
constexpr size_t SetClearCounters = 13;
constexpr size_t SetTriggerTime = 14;
// cmdGetInfo reply
constexpr size_t InfoCommPort = 1;  // 20 chars, NUL-padded
constexpr size_t InfoCommPortLen = 20;
constexpr size_t InfoRunTime = 21;
constexpr size_t InfoResetsCount = 25;
constexpr size_t InfoTriggersCount = 29;
constexpr size_t InfoTriggerTime = 33;
constexpr size_t InfoLastTriggerTime = 37;
constexpr size_t InfoResetTime = 41;
constexpr size_t InfoBeeping = 45;
constexpr size_t InfoStopResets = 46;
constexpr size_t InfoLogEntries = 47;
// cmdGetLogEntry request and reply
constexpr size_t LogIndex = 1;
constexpr size_t LogItem = 5;  // TWDLogItemClient, 18 bytes
}  // namespace WDGOfs

struct TWDGProtocol {
    uint8_t bytes[WDG_FRAME_SIZE];

    TWDGProtocol();
    explicit TWDGProtocol(uint8_t command);

    uint8_t Command() const { return bytes[0]; }
    uint32_t GetU32(size_t offset) const;  // little-endian, unaligned
    void SetU32(size_t offset, uint32_t value);

    uint16_t StoredCrc() const;   // bytes 51-52
    uint16_t ComputeCrc() const;  // over bytes 0-50
    void StoreCrc();
    bool CrcValid() const;

    static TWDGProtocol GetInfoRequest();
    static TWDGProtocol GetLogEntryRequest(uint32_t index);
    static TWDGProtocol ClearLogRequest();
    // Builds a settings request the way the window does: mask 0x27 always,
    // plus sfResetNow / sfClearCounters with their bytes when requested.
    static TWDGProtocol SetSettingsRequest(uint32_t resetTime, bool beeping, uint32_t triggerTime,
                                           bool resetNow, bool stopResets, bool clearCounters);

    // A settings request carrying only the fields in `mask` (TWDGSettingsField
    // bits); the bytes of fields outside the mask stay zero.
    static TWDGProtocol SettingsRequest(uint32_t mask, const TWDGStatus& values, bool resetNow,
                                        bool clearCounters);

    // The status carried by a cmdGetInfo reply.
    TWDGStatus InfoStatus() const;
    // The log entry carried by a cmdGetLogEntry reply.
    TWDLogItemClient LogItem() const;
};
static_assert(sizeof(TWDGProtocol) == WDG_FRAME_SIZE, "a frame is 53 bytes");

// Most reset-log entries kept for one watchdog: a server that keeps sending
// log entries must not make the client grow without bound.
constexpr unsigned long WDG_LOG_ITEMS_MAX = 10000;

// A setting a device holds other than a settings request sent it.
struct TSettingDifference {
    uint32_t field;   // its TWDGSettingsField bit
    const char* key;  // "trigger_time", "reset_time", "beeping", "stop_resets"
    uint32_t sent;    // a switch as 1 (on) or 0 (off)
    uint32_t held;    // a switch by SwitchOn: 1 or 0
};
// The settings of `sent` (a cmdSetSettings request, by its mask) that `held`, a
// status read back afterwards, does not hold, in the order trigger time, reset
// time, beeping, stop resets. Switches are compared by their meaning, so a
// device holding 2 has taken "off". The two actions (reset now, clear
// counters) leave no setting to compare and are never listed. Every front end
// (the window, the command line, the audit trail) judges a read-back by this.
std::vector<TSettingDifference> SettingsNotTaken(const TWDGProtocol& sent, const TWDGStatus& held);
// The settings a request carries, by key and in the same order, each with its
// value as sent (a switch as 1 or 0).
std::vector<std::pair<std::string, uint64_t>> SentSettings(const TWDGProtocol& request);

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

    // For tests: the transmit control state.
    uint8_t TxSlot() const;
    bool TxPending() const;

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
    enum class ConnectWait { Pending, Connected, Failed };

    void ClearControlBlock();
    bool QueueLocked(const TWDGProtocol& frame);
    ConnectWait ConnectThroughSession();
    void ConnectionLost();
    void EndFetch();
    void CloseSocket();
    bool WaitForWork();
    void Wake();
    void Report(void (TLinkView::*setter)(const wxString&), const wxString& text) const;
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
