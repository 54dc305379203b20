// The event journal as JSON lines.
#include "Journal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "JsonLine.h"
#include "platform/System.h"

namespace {

using json = nlohmann::json;

// How much of the file's end ReadLast looks at: enough for thousands of lines.
constexpr std::streamoff kTailBytes = 1024 * 1024;

// Parses one journal line into a fresh entry and moves it over `e` only on success. So `e` is
// unchanged by a damaged line, and nothing of a former entry remains after a good one. `padded`
// says that the bytes behind the line may be read too.
bool FromText(std::string_view line, bool padded, TJournalEntry& e)
{
    TJournalEntry read;
    simdjson::dom::object o;
    if (!ReadJsonLine(line, padded, read.unixMs,
                      {{"watchdog", &read.watchdog}, {"address", &read.address}, {"event", &read.kind},
                       {"text", &read.text}, {"source", &read.source}},
                      o))
        return false;
    uint64_t oldValue = 0;
    uint64_t newValue = 0;
    // Counts are taken only as a pair; a line with just one of them is still read, but as one
    // without counts.
    if (JsonUnsigned(o, "old", oldValue) && JsonUnsigned(o, "new", newValue)) {
        read.hasCounts = true;
        read.oldValue = oldValue;
        read.newValue = newValue;
    }
    ReadMaintenanceNote(o, read.maintenance);
    uint64_t id = 0;
    if (JsonUnsigned(o, "id", id))
        read.id = id;
    e = std::move(read);
    return true;
}

const char* journalSource = "";

}  // namespace

void SetJournalSource(const char* program)
{
    // Only the pointer is kept, so the text must outlive every later ToLine; a string literal
    // does. Null becomes the empty text.
    journalSource = program != nullptr ? program : "";
}

const char* JournalSource()
{
    return journalSource;
}

// 1500 gives "1970-01-01T00:00:01.500Z". The result is empty when the platform cannot convert the
// time.
std::string IsoUtcMs(int64_t unixMs)
{
    const time_t secs = static_cast<time_t>(unixMs / 1000);
    std::tm t{};
    if (!platform::UtcTime(secs, t))
        return std::string();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(unixMs % 1000));
    return buf;
}

// An empty directory leaves `path` empty, which Open later reports as an error. At least one
// rotated file is kept, even for a `keep` of 0.
TLineFile::TLineFile(std::string dir, const char* fileName, unsigned keep)
    : directory(std::move(dir)), name(fileName), keepFiles(std::max(1u, keep))
{
    if (!directory.empty())
        path = platform::PathText(platform::PathOf(directory) / fileName);
}

TLineFile::~TLineFile()
{
    platform::CloseFile(file);
}

// Opens on first use and does nothing while the file is open. The directory is made and checked
// before each real opening, not before each line.
bool TLineFile::Open()
{
    if (file != platform::NO_FILE)
        return true;
    if (path.empty()) {
        errorText = NoStateDirectoryText(name);
        return false;
    }
    if (!MakeStateDirectory(directory, errorText))
        return false;
    int e = 0;
    file = platform::OpenForAppending(path, platform::DefaultFileMode(), e);
    if (file == platform::NO_FILE) {
        errorText = path + ": " + platform::FileErrorText(e);
        return false;
    }
    return true;
}

bool TLineFile::Append(const std::string& text)
{
    return Append(std::vector<std::string>{text});
}

bool TLineFile::Append(const std::vector<std::string>& lines)
{
    // An empty batch succeeds without creating the file.
    if (lines.empty())
        return true;
    if (!Open())
        return false;
    platform::TFileInfo st;
    platform::TFileInfo named;
    int e = 0;
    if (platform::OpenFileInfo(file, st, e)) {
        // Several programs append to one file (the window, watch, each
        // command): one of them may have rotated it meanwhile. Rotating
        // again would move its new file over the old one.
        const bool movedAway = !platform::PathInfo(path, named, e) || !named.SameFile(st);
        // Looks at the size before this batch is added, so the file may pass JOURNAL_ROTATE_BYTES
        // by up to one batch before it is rotated.
        const bool full = st.size >= JOURNAL_ROTATE_BYTES;
        if (movedAway || full) {
            // The lock is not waited for: a writer of device resets may hold
            // it for a while, and this may be the GUI thread. A busy lock
            // leaves the file full a little longer; the next line tries again.
            const TLineFileLock lock(path, false);
            // When the file was moved away nothing needs renaming, only reopening, so a busy lock
            // does not matter then.
            if (movedAway || !lock.Busy()) {
                // Closed first, because an open handle follows the renamed file and the batch
                // would land in the old generation.
                platform::CloseFile(file);
                file = platform::NO_FILE;
                // Another program may have rotated it meanwhile: only the
                // file still named `path` is moved.
                if (!movedAway && platform::PathInfo(path, named, e) && named.SameFile(st) &&
                    named.size >= JOURNAL_ROTATE_BYTES)
                    Rotate();
                if (!Open())
                    return false;
            }
        }
    }
    // The whole batch in one write to a file opened for appending: another
    // program's batch lands before it or after it, never inside a line.
    std::string text;
    // Each text must be free of line breaks, or it would read back as several lines.
    for (const std::string& line : lines)
        text += line + "\n";
    if (!platform::WriteAll(file, text.data(), text.size(), e)) {
        errorText = path + ": " + platform::FileErrorText(e);
        // Closing here makes the next Append open the file afresh instead of using the failed
        // handle again.
        platform::CloseFile(file);
        file = platform::NO_FILE;
        return false;
    }
    errorText.clear();
    return true;
}

// Renames from the highest number down, so that no file is overwritten before it has moved on.
// With keepFiles = 3, .2 becomes .3 (replacing the oldest), .1 becomes .2 and the file becomes .1.
// Append calls this with the file closed.
void TLineFile::Rotate()
{
    // Errors are not looked at: a missing generation, usual while there are still few, must not
    // stop the other renames.
    std::error_code ec;
    for (unsigned k = keepFiles; k >= 2; --k)
        std::filesystem::rename(platform::PathOf(path + "." + std::to_string(k - 1)),
                                platform::PathOf(path + "." + std::to_string(k)), ec);
    std::filesystem::rename(platform::PathOf(path), platform::PathOf(path + ".1"), ec);
}

// Lists the files oldest first, with the current one last: for j, j.1 and j.2 the order is j.2,
// j.1, j. Reading them in turn gives the lines in the order they were written.
std::vector<std::string> TLineFile::Generations(const std::string& path)
{
    const std::filesystem::path whole = platform::PathOf(path);
    const std::string prefix = platform::PathText(whole.filename()) + ".";
    std::vector<std::pair<unsigned long, std::string>> rotated;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(whole.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string file = platform::PathText(it->path().filename());
        // At least one and at most nine characters may follow the prefix, so number[0] exists and
        // std::stoul cannot overflow.
        if (file.size() <= prefix.size() || file.size() > prefix.size() + 9 ||
            file.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string number = file.substr(prefix.size());
        // Leaves out the ".lock" file that lies beside the others, and forms such as ".01" that
        // would repeat a number.
        if (number.find_first_not_of("0123456789") != std::string::npos || number[0] == '0')
            continue;
        rotated.emplace_back(std::stoul(number), platform::PathText(it->path()));
    }
    std::sort(rotated.begin(), rotated.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> files;
    for (auto& r : rotated)
        files.push_back(std::move(r.second));
    if (std::filesystem::exists(whole, ec))
        files.push_back(path);
    return files;
}

TLineFileLock::TLineFileLock(const std::string& path, bool wait)
{
    int e = 0;
    // The lock is on a file of its own, because the journal itself is renamed during rotation and
    // a lock on it would move along.
    fd = platform::OpenLockFile(path + ".lock", 0600, e);
    if (fd == platform::NO_FILE)
        return;
    const platform::TLock got = platform::LockFile(fd, wait, e);
    if (got != platform::TLock::Locked) {
        // Busy means only that another holder has the lock; other failures leave `busy` unset.
        // Either way `fd` ends as NO_FILE.
        busy = got == platform::TLock::Busy;
        platform::CloseFile(fd);
        fd = platform::NO_FILE;
    }
}

TLineFileLock::~TLineFileLock()
{
    platform::CloseFile(fd);  // releases the lock
}

// Lines come without their line feed. A missing or unreadable file gives the same empty list as an
// empty file.
std::vector<std::string> TLineFile::ReadAll(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(platform::PathOf(path), std::ios::binary);
    std::string line;
    while (in && std::getline(in, line))
        lines.push_back(std::move(line));
    return lines;
}

TJournal::TJournal(std::string dir) : file(std::move(dir), JOURNAL_FILE_NAME, JOURNAL_KEEP_FILES) {}

std::string NoStateDirectoryText(const std::string& what)
{
    return "no place for " + what + ": " + platform::NoStateDirectoryReason();
}

// Creates the directory when it is missing, then applies the same checks to a new or an existing
// one: a real directory, owned by this user, writable by nobody else.
bool MakeStateDirectory(const std::string& dir, std::string& error)
{
    if (dir.empty()) {
        error = "no directory";
        return false;
    }
    platform::TFileInfo info;
    int e = 0;
    if (!platform::LinkInfo(dir, info, e)) {
        // Each missing part from the top down, 0700.
        const std::string separators = platform::PathSeparators();
        // The search starts at 1 to pass over a leading separator: "/a/b" is created as "/a", then
        // "/a/b". A part that ends in ':' is a drive and is skipped.
        for (size_t at = dir.find_first_of(separators, 1);; at = dir.find_first_of(separators, at + 1)) {
            const std::string part = at == std::string::npos ? dir : dir.substr(0, at);
            if (!part.empty() && part.back() != ':' && !platform::MakeDirectory(part, 0700, e)) {
                error = part + ": cannot create the directory: " + platform::FileErrorText(e);
                return false;
            }
            if (at == std::string::npos)
                break;
        }
        // Asked again, because the checks below need the details of the directory that now exists.
        if (!platform::LinkInfo(dir, info, e)) {
            error = dir + ": " + platform::FileErrorText(e);
            return false;
        }
    }
    if (info.link || !info.directory) {
        error = dir + ": " + (info.link ? "a symbolic link" : "not a directory") + ", not used for the state files";
        return false;
    }
    const uint32_t me = platform::EffectiveUser();
    if (info.owner != me) {
        error = dir + ": owned by another user (uid " + std::to_string(info.owner) + ", this is uid " +
                std::to_string(me) + "); not used for the state files";
        return false;
    }
    // 022 are the write bits of group and others: mode 0775 is refused, 0755 passes.
    if (info.mode & 022) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", info.mode & 07777);
        error = dir + ": others may write in it (mode " + mode + "); not used for the state files";
        return false;
    }
    return true;
}

std::string StateDirectory()
{
    const std::string base = platform::UserStateDirectory();
    // An empty base is passed on as it is; adding the name would turn it into a path at the root.
    return base.empty() ? base : base + "/sentrova";
}

std::string TJournal::ToLine(const TJournalEntry& e)
{
    json j;
    j["time"] = IsoUtcMs(e.unixMs);
    j["unix_ms"] = e.unixMs;
    j["watchdog"] = e.watchdog;
    j["address"] = e.address;
    j["event"] = e.kind;
    j["text"] = e.text;
    // Both or neither, as FromText accepts them only together.
    if (e.hasCounts) {
        j["old"] = e.oldValue;
        j["new"] = e.newValue;
    }
    if (e.maintenance.Present())
        j["maintenance"] = MaintenanceNoteJson<json>(e.maintenance);
    // The entry's own source goes before the program-wide one, so an entry read from a journal
    // keeps its origin when written again. If both are empty the key is left out.
    const char* source = e.source.empty() ? JournalSource() : e.source.c_str();
    if (*source != '\0')
        j["source"] = source;
    if (e.id != 0)
        j["id"] = e.id;
    return JsonLineText(j);
}

bool TJournal::FromLine(const std::string& line, TJournalEntry& e)
{
    return FromText(line, false, e);
}

// Hands every readable line to `take` and adds the others to `damaged`, which is not reset, so a
// caller can sum over several files. False means the file could not be loaded or the reading was
// cancelled; entries may have been handed out by then.
bool TJournal::ReadFile(const std::string& path, const std::function<void(TJournalEntry&)>& take, size_t& damaged,
                        const std::atomic<bool>* cancel)
{
    simdjson::padded_string bytes;
    if (simdjson::padded_string::load(path).get(bytes) != simdjson::SUCCESS)
        return false;
    // Each line is parsed where it lies: the rest of the file and the
    // buffer's padding follow it, which is all the parser reads beyond it.
    const char* at = bytes.data();
    const char* const end = at + bytes.size();
    // One entry serves all lines. `take` may move from it, since FromText replaces it as a whole.
    TJournalEntry e;
    for (size_t lines = 0; at < end; ++lines) {
        // A last line without a line feed runs to the end of the file.
        const char* eol = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
        if (eol == nullptr)
            eol = end;
        // An empty line counts neither as an entry nor as damage.
        if (eol > at) {
            if (FromText(std::string_view(at, static_cast<size_t>(eol - at)), true, e))
                take(e);
            else
                ++damaged;
        }
        at = eol + 1;
        // Asked after the first line and then after every 4096 more, so a cancel takes effect
        // within that many lines.
        if (cancel != nullptr && lines % 4096 == 0 && cancel->load())
            return false;
    }
    return true;
}

bool TJournal::Append(const TJournalEntry& entry)
{
    return file.Append(ToLine(entry));
}

bool TJournal::Append(const std::vector<TJournalEntry>& entries)
{
    std::vector<std::string> lines;
    lines.reserve(entries.size());
    for (const TJournalEntry& e : entries)
        lines.push_back(ToLine(e));
    return file.Append(lines);
}

// Gives the newest entries, oldest of them first, from the current file only. There may be fewer
// than `count`, as rotated files and anything before the last kTailBytes are not looked at.
std::vector<TJournalEntry> TJournal::ReadLast(size_t count) const
{
    std::vector<TJournalEntry> entries;
    if (Path().empty() || count == 0)
        return entries;
    std::ifstream in(platform::PathOf(Path()), std::ios::binary);
    if (!in)
        return entries;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    const std::streamoff from = size > kTailBytes ? size - kTailBytes : 0;
    in.seekg(from);
    std::string line;
    if (from > 0)
        std::getline(in, line);  // most likely the end of a cut line
    while (std::getline(in, line)) {
        TJournalEntry e;
        if (FromLine(line, e))
            entries.push_back(std::move(e));
    }
    // The surplus goes from the front: of 5 entries with a count of 2, the first 3 are dropped.
    if (entries.size() > count)
        entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(count));
    return entries;
}

TJournalFollower::TJournalFollower(std::string p) : path(std::move(p))
{
    // Starts at the end of an existing file, so only later lines are reported. If there is no file
    // yet, Poll reads it from its start once it appears.
    Reopen(false);
}

TJournalFollower::~TJournalFollower()
{
    platform::CloseFile(fd);
}

// Also drops the unfinished line in `partial`; Poll saves that before calling. On failure `fd` is
// NO_FILE and the next Poll tries again.
bool TJournalFollower::Reopen(bool fromStart)
{
    platform::CloseFile(fd);
    fd = platform::NO_FILE;
    partial.clear();
    if (path.empty())
        return false;
    int e = 0;
    fd = platform::OpenForReading(path, e);
    if (fd == platform::NO_FILE || !platform::OpenFileInfo(fd, opened, e)) {
        platform::CloseFile(fd);
        fd = platform::NO_FILE;
        return false;
    }
    offset = fromStart ? 0 : opened.size;
    return true;
}

void TJournalFollower::ReadMore(std::string& data, size_t limit)
{
    char buf[65536];
    int e = 0;
    // The limit is tested before each read, so `data` may pass it by almost one buffer. End of
    // file and a read error both end the loop, and the next call goes on from the same offset.
    while (fd != platform::NO_FILE && data.size() < limit) {
        const ptrdiff_t n = platform::ReadAt(fd, buf, sizeof buf, offset, e);
        if (n <= 0)
            break;
        data.append(buf, static_cast<size_t>(n));
        offset += static_cast<uint64_t>(n);
    }
}

std::vector<TJournalEntry> TJournalFollower::Poll()
{
    constexpr size_t kPollBytes = 1024 * 1024;
    std::string data;
    int e = 0;
    if (fd != platform::NO_FILE) {
        platform::TFileInfo st;
        if (platform::OpenFileInfo(fd, st, e) && st.size < offset)
            offset = 0;  // cut short: begun anew
        ReadMore(data, kPollBytes);
    }
    // A file that was not there yet, or a new one after a rotation: once the
    // old one is read to its end, the new one from its start (all of it was
    // appended since).
    platform::TFileInfo named;
    // Less than kPollBytes means that reading stopped at the end of the old file. With a larger
    // backlog the change to the new file waits for a later Poll, so no old lines are lost.
    if (data.size() < kPollBytes && platform::PathInfo(path, named, e) &&
        (fd == platform::NO_FILE || !named.SameFile(opened))) {
        // Taken before Reopen, which clears `partial`.
        const std::string rest = partial + data;
        Reopen(true);
        data = rest;
        partial.clear();
        // The added line feed keeps the old file's last piece from running into the new file's
        // first line.
        if (!data.empty() && data.back() != '\n')
            data += '\n';  // a line the old file never finished
        // `data` already holds what the old file left, up to about kPollBytes, so the doubled
        // limit leaves room for the new file.
        ReadMore(data, 2 * kPollBytes);
    }
    std::vector<TJournalEntry> entries;
    partial += data;
    size_t start = 0;
    for (size_t nl = partial.find('\n'); nl != std::string::npos; nl = partial.find('\n', start)) {
        TJournalEntry e;
        // A damaged line is passed over without notice.
        if (TJournal::FromLine(partial.substr(start, nl - start), e))
            entries.push_back(std::move(e));
        start = nl + 1;
    }
    // Keeps what follows the last line feed until a later Poll completes it: of "a\nb\nc" the "c"
    // stays.
    partial.erase(0, start);
    return entries;
}
