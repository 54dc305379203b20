/*
 * Logs failed probes through a per-target window that folds repeats into a count, with one lock
 * held from lookup to flush.
 */
#include "FailureLog.h"

#include <ctime>

namespace {
// Targets remembered at most; with --allow-address a scraper could name any
// number of them.
constexpr size_t TARGETS_MAX = 4096;
}  // namespace

TFailureLog::TFailureLog(std::FILE* out_, std::chrono::seconds every_) : out(out_), every(every_) {}

bool TFailureLog::Failed(const std::string& target, const std::string& reason, const std::string& text)
{
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> g(lock);
    auto it = targets.find(target);
    // `last` moves only when a line is written, so steady failures still get through: with 60 s
    // and a failure every 15 s, those at 15, 30 and 45 are held and the one at 60 reports 3.
    if (it != targets.end() && now - it->second.last < every) {
        ++it->second.held;
        return false;
    }
    unsigned long held = 0;
    if (it != targets.end()) {
        held = it->second.held;
        it->second = Entry{now, 0};
    } else {
        // A full map is emptied whole, which also drops the held counts and lets known targets log
        // at once.
        if (targets.size() >= TARGETS_MAX)
            targets.clear();
        targets.emplace(target, Entry{now, 0});
    }

    char stamp[32] = "";
    const std::time_t t = std::time(nullptr);
    std::tm tm {};
    if (gmtime_r(&t, &tm) != nullptr)
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
    std::fprintf(out, "%s probe of %s failed (%s): %s", stamp, target.c_str(), reason.c_str(), text.c_str());
    if (held > 0)
        std::fprintf(out, " [%lu more failure(s) of this target not logged]", held);
    std::fputc('\n', out);
    std::fflush(out);
    return true;
}
