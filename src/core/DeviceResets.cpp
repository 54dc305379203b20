// Reset-log entries into the journal, once each.
#include "DeviceResets.h"

#include <ctime>
#include <filesystem>

#include "History.h"
#include "StatusFormat.h"

// Month and day count from 0 in the item. Year 24, month 1, day 28 is 29 February 2024 and is
// accepted; with year 23 mktime moves it to 1 March, so it is refused. `entry` is written only
// once all checks have passed.
bool DeviceResetEntry(const TWDLogItemClient& item, const std::string& name, const std::string& address,
                      TJournalEntry& entry)
{
    if (item.counter == 0 || item.month > 11 || item.day > 30 || item.hour > 23 || item.minute > 59 ||
        item.second > 59)
        return false;
    struct tm t = {};
    t.tm_year = item.year + 100;  // the device counts from 2000
    t.tm_mon = item.month;
    t.tm_mday = item.day + 1;
    t.tm_hour = item.hour;
    t.tm_min = item.minute;
    t.tm_sec = item.second;
    // Lets mktime work out whether daylight saving time applies; a fixed 0 would put summer times
    // an hour off.
    t.tm_isdst = -1;
    // mktime also normalises `t` in place, which the next check relies on.
    const time_t secs = mktime(&t);
    // 31 February would be moved into March: not a date the device meant.
    if (secs == static_cast<time_t>(-1) || t.tm_mday != item.day + 1 || t.tm_mon != item.month)
        return false;
    entry = TJournalEntry();
    entry.unixMs = static_cast<int64_t>(secs) * 1000;
    entry.watchdog = name;
    entry.address = address;
    entry.kind = DEVICE_RESET_EVENT;
    entry.text = "Reset log entry " + std::to_string(item.entryNumber) + ": counter " + std::to_string(item.counter) +
                 " at " + LogEntryIsoDate(item) + " (device time)";
    entry.hasCounts = true;
    // Cannot wrap below zero, since counter 0 was refused above.
    entry.oldValue = item.counter - 1;
    entry.newValue = item.counter;
    return true;
}

TDeviceResetsResult RecordDeviceResets(const std::string& directory, const std::string& name,
                                       const std::string& address, const std::vector<TWDLogItemClient>& items)
{
    TDeviceResetsResult result;
    std::vector<TJournalEntry> entries;
    for (const TWDLogItemClient& item : items) {
        TJournalEntry e;
        if (DeviceResetEntry(item, name, address, e))
            entries.push_back(std::move(e));
        else
            ++result.unusable;
    }
    // With nothing usable the result is ok and neither the directory nor the journal is touched.
    if (entries.empty())
        return result;

    TJournal journal(directory);
    if (journal.Path().empty()) {
        result.ok = false;
        result.error = NoStateDirectoryText("the event journal");
        return result;
    }
    // The lock lives beside the journal, which may not exist yet.
    std::string unusable;
    if (!MakeStateDirectory(directory, unusable)) {
        result.ok = false;
        result.error = unusable;
        return result;
    }
    // Held until the function returns, so that looking up and appending form one step for other
    // programs taking the same lock.
    const TLineFileLock held(journal.Path());
    const std::string key = AddressKey(address);
    std::set<std::pair<uint64_t, int64_t>> known;
    // Looks through each file that Generations gives, not the current journal alone, so an entry
    // found in any of them is not added again.
    for (const std::string& file : TLineFile::Generations(journal.Path())) {
        size_t damaged = 0;
        const bool read = TJournal::ReadFile(
            file,
            [&](TJournalEntry& e) {
                // Both addresses go through AddressKey, so they are compared in the same form.
                if (e.kind == DEVICE_RESET_EVENT && e.hasCounts && AddressKey(e.address) == key)
                    known.emplace(e.newValue, e.unixMs);
            },
            damaged);
        if (!read) {
            // Adding without knowing what is there could add an entry twice.
            result.ok = false;
            result.error = file + ": cannot be read";
            return result;
        }
    }
    for (const TJournalEntry& e : entries) {
        // The insertion fails when the pair is already there, which also catches a repeat within
        // `items`: the same new entry twice counts as one added and one known.
        if (!known.emplace(e.newValue, e.unixMs).second) {
            ++result.known;
            continue;
        }
        // Entries appended before a failure stay in the journal and in `added`; a later call finds
        // them as known.
        if (!journal.Append(e)) {
            result.ok = false;
            result.error = journal.ErrorText();
            return result;
        }
        ++result.added;
    }
    return result;
}

// The thread starts in the initialiser list and uses the other members at once, so `worker` has to
// stay the last member declared.
TDeviceResetRecorder::TDeviceResetRecorder(std::string dir, TReport reportFn)
    : directory(std::move(dir)), report(std::move(reportFn)), worker([this] { Run(); })
{
}

TDeviceResetRecorder::~TDeviceResetRecorder()
{
    {
        // Set under the lock so that the worker cannot miss it between testing its condition and
        // going to sleep.
        std::lock_guard<std::mutex> g(lock);
        stopping = true;
    }
    wake.notify_all();
    worker.join();
}

void TDeviceResetRecorder::Add(std::string name, std::string address, std::vector<TWDLogItemClient> items)
{
    {
        std::lock_guard<std::mutex> g(lock);
        jobs.push_back({std::move(name), std::move(address), std::move(items)});
    }
    wake.notify_all();
}

// `busy` covers the job that has left the queue but is not finished. Jobs added during the wait
// are waited for too.
bool TDeviceResetRecorder::WaitIdle(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> g(lock);
    return wake.wait_for(g, limit, [this] { return jobs.empty() && !busy; });
}

void TDeviceResetRecorder::Run()
{
    std::unique_lock<std::mutex> g(lock);
    for (;;) {
        wake.wait(g, [this] { return stopping || !jobs.empty(); });
        // Tested instead of `stopping`, so the queue is drained before the thread ends.
        if (jobs.empty())
            return;  // stopping, and everything queued is recorded
        Job job = std::move(jobs.front());
        jobs.pop_front();
        busy = true;
        // Released during the file work, so Add does not wait for the journal.
        g.unlock();

        // Keyed by the address as given; another spelling starts an empty set, and the journal
        // lookup then finds the entries by AddressKey.
        std::set<std::pair<uint64_t, int64_t>>& mine = recorded[job.address];
        std::vector<TWDLogItemClient> unknown;
        TDeviceResetsResult result;
        for (const TWDLogItemClient& item : job.items) {
            TJournalEntry e;
            if (!DeviceResetEntry(item, job.name, job.address, e))
                ++result.unusable;
            else if (mine.count({e.newValue, e.unixMs}) > 0)
                ++result.known;
            else
                unknown.push_back(item);
        }
        if (!unknown.empty()) {
            const TDeviceResetsResult written = RecordDeviceResets(directory, job.name, job.address, unknown);
            // `unusable` is not taken over, since only entries that passed DeviceResetEntry were
            // handed on.
            result.added = written.added;
            result.known += written.known;
            result.ok = written.ok;
            result.error = written.error;
            // Remembered only after full success; after a failure the next fetch checks the
            // journal again.
            if (written.ok)
                for (const TWDLogItemClient& item : unknown) {
                    TJournalEntry e;
                    if (DeviceResetEntry(item, job.name, job.address, e))
                        mine.emplace(e.newValue, e.unixMs);
                }
        }
        // Called without the lock, so the callback may call Add. `busy` is still true, so WaitIdle
        // returns true only after the report is done.
        if (report)
            report(job.address, result);

        g.lock();
        busy = false;
        wake.notify_all();
    }
}
