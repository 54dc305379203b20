// A device's own reset log in the history: each entry a fetch brought (from
// the main window or `sentrova-cli log`) becomes one journal event
// "device_reset" at the time the device stamped it, so the history shows
// resets that happened while nothing was watching. An entry is written once:
// the address, the counter and the device's time identify it, and a fetch
// adds only the entries the journal does not hold yet.
#ifndef SENTROVA_DEVICERESETS_H
#define SENTROVA_DEVICERESETS_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "GlobalData.h"
#include "Journal.h"

// The journal entry for one reset-log entry: the rise from counter - 1 to
// counter, at the device's date and time read as local time. False for an
// entry that records no reset: counter 0 (what a device answers past the end
// of its log), or a date that does not exist.
bool DeviceResetEntry(const TWDLogItemClient& item, const std::string& name, const std::string& address,
                      TJournalEntry& entry);

struct TDeviceResetsResult {
    size_t added = 0;     // new in the journal
    size_t known = 0;     // already there
    size_t unusable = 0;  // no reset (DeviceResetEntry false)
    bool ok = true;       // false: the journal could not be read or written (error)
    std::string error;
};

// Adds the entries of `items` that the journal in `directory` does not hold
// yet for `address`. Under the journal's lock (TLineFileLock), so that two
// programs fetching at once add each entry once.
TDeviceResetsResult RecordDeviceResets(const std::string& directory, const std::string& name,
                                       const std::string& address, const std::vector<TWDLogItemClient>& items);

// The window's recorder: fetched logs are recorded on its own thread, never
// on the caller's (reading the journal to find what it holds takes a while).
// Entries it recorded once are not looked up again in this run.
class TDeviceResetRecorder {
public:
    // Called on the recorder's thread after each log, with its address.
    using TReport = std::function<void(const std::string& address, const TDeviceResetsResult& result)>;

    explicit TDeviceResetRecorder(std::string directory, TReport report = TReport());
    // Records what is queued, then ends the thread.
    ~TDeviceResetRecorder();
    TDeviceResetRecorder(const TDeviceResetRecorder&) = delete;
    TDeviceResetRecorder& operator=(const TDeviceResetRecorder&) = delete;

    void Add(std::string name, std::string address, std::vector<TWDLogItemClient> items);
    // True once everything added so far is recorded; false at the limit.
    bool WaitIdle(std::chrono::milliseconds limit);

private:
    struct Job {
        std::string name;
        std::string address;
        std::vector<TWDLogItemClient> items;
    };
    void Run();

    std::string directory;
    TReport report;
    std::mutex lock;  // guards jobs, busy and stopping
    std::condition_variable wake;
    std::deque<Job> jobs;
    bool busy = false;
    bool stopping = false;
    // Per address, the (counter, device time) pairs known to be in the
    // journal; only the worker touches it.
    std::unordered_map<std::string, std::set<std::pair<uint64_t, int64_t>>> recorded;
    std::thread worker;
};

#endif
