// The event journal of the Overview and of `sentrova-cli watch`: one JSON
// object a line, appended, kept across runs under $XDG_STATE_HOME/sentrova/
// (default ~/.local/state/sentrova/). Reading is forgiving: a damaged or
// foreign line is skipped, never fatal. TLineFile, the appending and rotating
// of such a file, also serves the audit trail of operator actions.
#ifndef SENTROVA_JOURNAL_H
#define SENTROVA_JOURNAL_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct TJournalEntry {
    int64_t unixMs = 0;     // wall-clock time of the event
    std::string watchdog;   // display name, UTF-8
    std::string address;    // host:port
    std::string kind;       // WatchEventKey(), or "journal" for the journal's own notes
    std::string text;       // the line the operator sees
    bool hasCounts = false; // oldValue/newValue carry the counter values
    uint64_t oldValue = 0;
    uint64_t newValue = 0;
};

// The journal's file name inside its directory.
constexpr const char* JOURNAL_FILE_NAME = "overview-events.jsonl";
// Beyond this size the file is moved to "<name>.1" (replacing an older one)
// and a new one begun, so that years of events cannot fill the disk.
constexpr uint64_t JOURNAL_ROTATE_BYTES = 16u * 1024u * 1024u;

// One file of lines in a state directory, appended to and rotated.
class TLineFile {
public:
    // `directory` holds `fileName`; it is created (with its parents) on the first append.
    TLineFile(std::string directory, const char* fileName);
    ~TLineFile();
    TLineFile(const TLineFile&) = delete;
    TLineFile& operator=(const TLineFile&) = delete;

    // Appends `line` and a newline and flushes. False with ErrorText() set
    // when the directory or the file cannot be written; a later call tries
    // again. Beyond JOURNAL_ROTATE_BYTES the file is first moved to "<path>.1".
    bool Append(const std::string& line);
    // The same for several lines, written and flushed at once (a rack that
    // goes dark brings thousands of events in one round).
    bool Append(const std::vector<std::string>& lines);

    const std::string& Path() const { return path; }
    const std::string& ErrorText() const { return errorText; }

    // Every line of the file at `path`, oldest first; empty when it cannot be read.
    static std::vector<std::string> ReadAll(const std::string& path);

private:
    bool Open();

    std::string directory;
    std::string name;
    std::string path;
    std::FILE* file = nullptr;
    std::string errorText;
};

// $XDG_STATE_HOME/sentrova when that is an absolute path, else
// $HOME/.local/state/sentrova; empty when neither is known.
std::string StateDirectory();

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

private:
    TLineFile file;
};

#endif
