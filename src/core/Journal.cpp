// The event journal as JSON lines.
#include "Journal.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::json;

// How much of the file's end ReadLast looks at: enough for thousands of lines.
constexpr std::streamoff kTailBytes = 1024 * 1024;

std::string TextField(const json& j, const char* key)
{
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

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
    return Append(std::vector<std::string>{text});
}

bool TLineFile::Append(const std::vector<std::string>& lines)
{
    if (lines.empty())
        return true;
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
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    if (std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fflush(file) != 0) {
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
    // A name that is not valid UTF-8 must not cost the line.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool TJournal::FromLine(const std::string& line, TJournalEntry& e)
{
    const json j = json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return false;
    const auto ms = j.find("unix_ms");
    if (ms == j.end() || !ms->is_number_integer())
        return false;
    e = TJournalEntry();
    e.unixMs = ms->get<int64_t>();
    e.watchdog = TextField(j, "watchdog");
    e.address = TextField(j, "address");
    e.kind = TextField(j, "event");
    e.text = TextField(j, "text");
    const auto o = j.find("old");
    const auto n = j.find("new");
    if (o != j.end() && n != j.end() && o->is_number_unsigned() && n->is_number_unsigned()) {
        e.hasCounts = true;
        e.oldValue = o->get<uint64_t>();
        e.newValue = n->get<uint64_t>();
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
