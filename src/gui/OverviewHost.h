// What the Overview window needs of the window that opens it: the list and
// settings it shows, the watchdog the link is connected to, and two requests.
// The main window implements it; neither window needs the other's header.
#ifndef SENTROVA_OVERVIEWHOST_H
#define SENTROVA_OVERVIEWHOST_H

#include <cstdint>

class TConfig;
class TWatchdog;

// The watchdog the host's link is connected to, as the Overview sees it.
struct TLinkedWatchdog {
    // The list entry (TWatchdog::GetSerial) the link files into; 0 when no
    // link is connected.
    uint64_t serial = 0;
    // The host asks it for its status by itself, at the settings' period;
    // when false the Overview asks through RequestLinkedStatus.
    bool periodicRequests = false;
    // A status request to it has gone unanswered past the limit of
    // TReplyWait (the host's "No reply for N s"): its row is Stale.
    bool overdue = false;
};

// Every call comes from the GUI thread.
class TOverviewHost {
public:
    virtual ~TOverviewHost() = default;

    // The watchdog list and the settings; null while the host has none.
    virtual TWatchdog* WatchdogList() const = 0;
    virtual TConfig* Settings() const = 0;

    virtual TLinkedWatchdog LinkedWatchdog() const = 0;
    // Asks the linked watchdog for its status over the link; its reply is
    // filed into the list entry's record. False when nothing was sent.
    virtual bool RequestLinkedStatus() = 0;

    // Shows list entry `index` (0-based) in the host window.
    virtual void ShowWatchdog(uint32_t index) = 0;
};

#endif
