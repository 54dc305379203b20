// The event journal of the Overview and of `sentrova-cli watch`: one JSON
// object a line, appended, kept across runs under $XDG_STATE_HOME/sentrova/
// (default ~/.local/state/sentrova/). Reading is forgiving: a damaged or
// foreign line is skipped, never fatal. TLineFile, the appending and rotating
// of such a file, also serves the audit trail of operator actions; both
// files' lines are written and read by JsonLine.
//
// Retention: the journal is rotated at JOURNAL_ROTATE_BYTES into
// "<name>.1" ... "<name>.7" (JOURNAL_KEEP_FILES), so it never takes more than
// 8 x 16 MiB. At 1 000 watchdogs that is over 90 days even when every
// watchdog resets once a day with four more events around each reset
// (docs/ARCHITECTURE.md, "The journal's size").
#ifndef SENTROVA_JOURNAL_H
#define SENTROVA_JOURNAL_H

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/Files.h"

// What the journal's and the audit trail's maintenance lines carry besides
// their text: which maintenance, who holds it, why, until when, how it ended.
struct TMaintenanceNote {
    std::string id;               // empty: the line is not about a maintenance
    std::string by;               // "alice@build1 (sentrova-cli)"
    std::string reason;           // as the operator gave it; may be empty
    int64_t plannedEndUnixMs = 0; // 0: it ends with a command
    std::string endedBy;          // end lines: "duration", "command", "SIGTERM", "operator", ...
    std::string result;           // per watchdog: "stopped", "found_stopped", "resumed", "left_stopped",
                                  // "resumed_already", "still_stopped", "rolled_back", "overdue"

    bool Present() const { return !id.empty(); }
};

struct TJournalEntry {
    int64_t unixMs = 0;     // wall-clock time of the event
    std::string watchdog;   // display name, UTF-8
    std::string address;    // host:port
    std::string kind;       // WatchEventKey(), or "journal" for the journal's own notes
    std::string text;       // the line the operator sees
    bool hasCounts = false; // oldValue/newValue carry the counter values
    uint64_t oldValue = 0;
    uint64_t newValue = 0;
    TMaintenanceNote maintenance;  // maintenance_started, _ended, _overdue
    std::string source;     // the program that wrote it ("sentrova-cli", ...); empty: JournalSource()
    uint64_t id = 0;        // the server's number for it, rising; 0: none (written by another program)
};

// The program this process journals as, stamped on every line it writes
// whose entry names none: each program's main sets it once, before any
// thread writes ("sentrova", "sentrova-cli", "sentrova-server"). Two programs
// watching one fleet each journal an event; "source" tells their lines apart.
void SetJournalSource(const char* program);
const char* JournalSource();

// The journal's file name inside its directory.
constexpr const char* JOURNAL_FILE_NAME = "overview-events.jsonl";
// Beyond this size the file is moved to "<name>.1" (the older ones move one
// number up, the oldest beyond the kept number goes) and a new one begun, so
// that years of events cannot fill the disk.
constexpr uint64_t JOURNAL_ROTATE_BYTES = 16u * 1024u * 1024u;
// Rotated files the event journal keeps: "<name>.1" (newest) to "<name>.7".
constexpr unsigned JOURNAL_KEEP_FILES = 7;

// One file of lines in a state directory, appended to and rotated.
class TLineFile {
public:
    // `directory` holds `fileName`; it is created (with its parents) on the
    // first append. `keepFiles`: rotated files kept beside it (at least 1).
    TLineFile(std::string directory, const char* fileName, unsigned keepFiles = 1);
    ~TLineFile();
    TLineFile(const TLineFile&) = delete;
    TLineFile& operator=(const TLineFile&) = delete;

    // Appends `line` and a newline and flushes. False with ErrorText() set
    // when the directory or the file cannot be written; a later call tries
    // again. Beyond JOURNAL_ROTATE_BYTES the file is first rotated.
    bool Append(const std::string& line);
    // The same for several lines, written and flushed at once (a rack that
    // goes dark brings thousands of events in one round).
    bool Append(const std::vector<std::string>& lines);

    const std::string& Path() const { return path; }
    const std::string& ErrorText() const { return errorText; }

    // Every line of the file at `path`, oldest first; empty when it cannot be read.
    static std::vector<std::string> ReadAll(const std::string& path);
    // The files of the line file at `path` that exist, oldest first: the
    // rotated ones ("<path>.N", any N, highest first), then `path` itself.
    static std::vector<std::string> Generations(const std::string& path);

private:
    bool Open();
    void Rotate();

    std::string directory;
    std::string name;
    std::string path;
    unsigned keepFiles;
    platform::File file = platform::NO_FILE;
    std::string errorText;
};

// An exclusive lock on "<path>.lock" (flock) for as long as it lives: one
// rotation at a time, and no rotation while device resets are written, across
// the programs that share a file. With `wait` false it gives up at once when
// another holds it (Busy()). Not Locked() and not Busy(): the lock file
// cannot be made, and the caller goes on without it.
class TLineFileLock {
public:
    explicit TLineFileLock(const std::string& path, bool wait = true);
    ~TLineFileLock();
    TLineFileLock(const TLineFileLock&) = delete;
    TLineFileLock& operator=(const TLineFileLock&) = delete;
    bool Locked() const { return fd != platform::NO_FILE; }
    bool Busy() const { return busy; }

private:
    platform::File fd = platform::NO_FILE;
    bool busy = false;
};

// $XDG_STATE_HOME/sentrova when that is an absolute path, else
// $HOME/.local/state/sentrova; empty when neither is known.
std::string StateDirectory();
// "no place for WHAT: neither XDG_STATE_HOME nor HOME is set".
std::string NoStateDirectoryText(const std::string& what);
// Makes `dir` (and its missing parents) for the program's state, each new
// one 0700, and checks that it is this user's own: not a symbolic link, owned
// by this user and writable by nobody else; another user could otherwise
// plant a link in it where we append. False with `error` saying which
// directory and why.
bool MakeStateDirectory(const std::string& dir, std::string& error);

// "2023-11-14T22:13:20.123Z" for a wall-clock time in milliseconds.
std::string IsoUtcMs(int64_t unixMs);

class TJournal {
public:
    // `directory` holds the file; it is created (with its parents) on the first append.
    explicit TJournal(std::string directory);

    // StateDirectory().
    static std::string DefaultDirectory() { return StateDirectory(); }

    // Appends one line and flushes it. False with ErrorText() set when the
    // directory or the file cannot be written; a later call tries again.
    bool Append(const TJournalEntry& entry);
    // Appends a line for each entry, in order, and flushes once.
    bool Append(const std::vector<TJournalEntry>& entries);

    // The newest `count` entries, oldest first; reads only the file's tail.
    std::vector<TJournalEntry> ReadLast(size_t count) const;

    const std::string& Path() const { return file.Path(); }
    const std::string& ErrorText() const { return file.ErrorText(); }

    // One line of the file for `entry`, and back (false for a line that is not one).
    static std::string ToLine(const TJournalEntry& entry);
    static bool FromLine(const std::string& line, TJournalEntry& entry);

    // Reads the journal file at `path` whole and hands each entry to `take`,
    // in file order: the fast path for reading months of events. `damaged`
    // counts the lines skipped. False when the file cannot be read, or when
    // `cancel` was raised (checked every few thousand lines).
    static bool ReadFile(const std::string& path, const std::function<void(TJournalEntry&)>& take, size_t& damaged,
                         const std::atomic<bool>* cancel = nullptr);

private:
    TLineFile file;
};

// Reads what other programs append to a journal file, from the end it had
// when following began: `watch` prints the maintenances that
// `sentrova-cli maintenance` journals. Follows the file across a rotation;
// a line still being written waits for its newline.
class TJournalFollower {
public:
    explicit TJournalFollower(std::string path);
    ~TJournalFollower();
    TJournalFollower(const TJournalFollower&) = delete;
    TJournalFollower& operator=(const TJournalFollower&) = delete;

    // The entries appended since the last call (at most about a megabyte's
    // worth per call; the rest comes with the next).
    std::vector<TJournalEntry> Poll();

private:
    bool Reopen(bool fromStart);
    void ReadMore(std::string& data, size_t limit);

    std::string path;
    platform::File fd = platform::NO_FILE;
    platform::TFileInfo opened;  // which file `fd` is
    uint64_t offset = 0;
    std::string partial;  // the start of a line without its newline yet
};

#endif
