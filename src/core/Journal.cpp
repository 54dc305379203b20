// The event journal as JSON lines.
#include "Journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

namespace {

// The journal's lines are written with sorted keys, as they always were.
using json = nlohmann::json;
// Lines are read keeping the order of their members (the audit trail's "sent").
using ojson = nlohmann::ordered_json;

// How much of the file's end ReadLast looks at: enough for thousands of lines.
constexpr std::streamoff kTailBytes = 1024 * 1024;

}  // namespace

bool ReadJsonLine(const std::string& line, ojson& object, int64_t& unixMs)
{
    object = ojson::parse(line, nullptr, false);
    if (object.is_discarded() || !object.is_object())
        return false;
    const auto ms = object.find("unix_ms");
    if (ms == object.end() || !ms->is_number_integer())
        return false;
    unixMs = ms->get<int64_t>();
    return true;
}

std::string JsonText(const ojson& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool JsonUnsigned(const ojson& object, const char* key, uint64_t& value)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_unsigned())
        return false;
    value = it->get<uint64_t>();
    return true;
}

std::string IsoUtcMs(int64_t unixMs)
{
    const time_t secs = static_cast<time_t>(unixMs / 1000);
    struct tm t;
    if (gmtime_r(&secs, &t) == nullptr)
        return std::string();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(unixMs % 1000));
    return buf;
}

template <typename Json>
Json MaintenanceNoteJson(const TMaintenanceNote& n)
{
    Json j;
    j["id"] = n.id;
    j["by"] = n.by;
    j["reason"] = n.reason;
    if (n.plannedEndUnixMs != 0) {
        j["planned_end"] = IsoUtcMs(n.plannedEndUnixMs);
        j["planned_end_unix_ms"] = n.plannedEndUnixMs;
    }
    if (!n.endedBy.empty())
        j["ended_by"] = n.endedBy;
    if (!n.result.empty())
        j["result"] = n.result;
    return j;
}

template <typename Json>
bool MaintenanceNoteFromJson(const Json& j, TMaintenanceNote& n)
{
    if (!j.is_object())
        return false;
    auto text = [&j](const char* key) {
        const auto it = j.find(key);
        return it != j.end() && it->is_string() ? it->template get<std::string>() : std::string();
    };
    n = TMaintenanceNote();
    n.id = text("id");
    n.by = text("by");
    n.reason = text("reason");
    n.endedBy = text("ended_by");
    n.result = text("result");
    const auto end = j.find("planned_end_unix_ms");
    if (end != j.end() && end->is_number_integer())
        n.plannedEndUnixMs = end->template get<int64_t>();
    return n.Present();
}

template json MaintenanceNoteJson<json>(const TMaintenanceNote&);
template nlohmann::ordered_json MaintenanceNoteJson<nlohmann::ordered_json>(const TMaintenanceNote&);
template bool MaintenanceNoteFromJson<json>(const json&, TMaintenanceNote&);
template bool MaintenanceNoteFromJson<nlohmann::ordered_json>(const nlohmann::ordered_json&, TMaintenanceNote&);

TLineFile::TLineFile(std::string dir, const char* fileName) : directory(std::move(dir)), name(fileName)
{
    if (!directory.empty())
        path = (std::filesystem::path(directory) / fileName).string();
}

TLineFile::~TLineFile()
{
    if (file != nullptr)
        std::fclose(file);
}

bool TLineFile::Open()
{
    if (file != nullptr)
        return true;
    if (path.empty()) {
        errorText = "no place for " + name + ": neither XDG_STATE_HOME nor HOME is set";
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    if (ec) {
        errorText = directory + ": " + ec.message();
        return false;
    }
    file = std::fopen(path.c_str(), "ae");
    if (file == nullptr) {
        errorText = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool TLineFile::Append(const std::string& text)
{
    if (!Open())
        return false;
    struct stat st;
    struct stat named;
    if (fstat(fileno(file), &st) == 0) {
        // Several programs append to one file (the window, watch, each
        // command): one of them may have rotated it meanwhile. Rotating
        // again would move its new file over the old one.
        const bool movedAway = stat(path.c_str(), &named) != 0 || named.st_ino != st.st_ino || named.st_dev != st.st_dev;
        const bool full = static_cast<uint64_t>(st.st_size) >= JOURNAL_ROTATE_BYTES;
        if (movedAway || full) {
            std::fclose(file);
            file = nullptr;
            if (!movedAway) {
                std::error_code ec;
                std::filesystem::rename(path, path + ".1", ec);
            }
            if (!Open())
                return false;
        }
    }
    const std::string line = text + "\n";
    if (std::fwrite(line.data(), 1, line.size(), file) != line.size() || std::fflush(file) != 0) {
        errorText = path + ": " + std::strerror(errno);
        std::fclose(file);
        file = nullptr;
        return false;
    }
    errorText.clear();
    return true;
}

std::vector<std::string> TLineFile::ReadAll(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (in && std::getline(in, line))
        lines.push_back(std::move(line));
    return lines;
}

TJournal::TJournal(std::string dir) : file(std::move(dir), JOURNAL_FILE_NAME) {}

std::string StateDirectory()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/')
        return std::string(state) + "/sentrova";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return std::string(home) + "/.local/state/sentrova";
    return std::string();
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
    if (e.hasCounts) {
        j["old"] = e.oldValue;
        j["new"] = e.newValue;
    }
    if (e.maintenance.Present())
        j["maintenance"] = MaintenanceNoteJson<json>(e.maintenance);
    // A name that is not valid UTF-8 must not cost the line.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool TJournal::FromLine(const std::string& line, TJournalEntry& e)
{
    ojson j;
    int64_t unixMs = 0;
    if (!ReadJsonLine(line, j, unixMs))
        return false;
    e = TJournalEntry();
    e.unixMs = unixMs;
    e.watchdog = JsonText(j, "watchdog");
    e.address = JsonText(j, "address");
    e.kind = JsonText(j, "event");
    e.text = JsonText(j, "text");
    uint64_t oldValue = 0;
    uint64_t newValue = 0;
    if (JsonUnsigned(j, "old", oldValue) && JsonUnsigned(j, "new", newValue)) {
        e.hasCounts = true;
        e.oldValue = oldValue;
        e.newValue = newValue;
    }
    const auto m = j.find("maintenance");
    if (m != j.end())
        MaintenanceNoteFromJson(*m, e.maintenance);
    return true;
}

bool TJournal::Append(const TJournalEntry& entry)
{
    return file.Append(ToLine(entry));
}

std::vector<TJournalEntry> TJournal::ReadLast(size_t count) const
{
    std::vector<TJournalEntry> entries;
    if (Path().empty() || count == 0)
        return entries;
    std::ifstream in(Path(), std::ios::binary);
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
    if (entries.size() > count)
        entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(count));
    return entries;
}

TJournalFollower::TJournalFollower(std::string p) : path(std::move(p))
{
    Reopen(false);
}

TJournalFollower::~TJournalFollower()
{
    if (fd >= 0)
        ::close(fd);
}

bool TJournalFollower::Reopen(bool fromStart)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    partial.clear();
    if (path.empty())
        return false;
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        return false;
    }
    inode = static_cast<uint64_t>(st.st_ino);
    offset = fromStart ? 0 : static_cast<uint64_t>(st.st_size);
    return true;
}

void TJournalFollower::ReadMore(std::string& data, size_t limit)
{
    char buf[65536];
    while (fd >= 0 && data.size() < limit) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(offset));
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
    if (fd >= 0) {
        struct stat st;
        if (fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) < offset)
            offset = 0;  // cut short: begun anew
        ReadMore(data, kPollBytes);
    }
    // A file that was not there yet, or a new one after a rotation: once the
    // old one is read to its end, the new one from its start (all of it was
    // appended since).
    struct stat named;
    if (data.size() < kPollBytes && ::stat(path.c_str(), &named) == 0 &&
        (fd < 0 || static_cast<uint64_t>(named.st_ino) != inode)) {
        const std::string rest = partial + data;
        Reopen(true);
        data = rest;
        partial.clear();
        if (!data.empty() && data.back() != '\n')
            data += '\n';  // a line the old file never finished
        ReadMore(data, 2 * kPollBytes);
    }
    std::vector<TJournalEntry> entries;
    partial += data;
    size_t start = 0;
    for (size_t nl = partial.find('\n'); nl != std::string::npos; nl = partial.find('\n', start)) {
        TJournalEntry e;
        if (TJournal::FromLine(partial.substr(start, nl - start), e))
            entries.push_back(std::move(e));
        start = nl + 1;
    }
    partial.erase(0, start);
    return entries;
}
