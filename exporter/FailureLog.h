// One line on stderr per failed probe, at most one per target a minute: a
// dead watchdog scraped every few seconds must not flood the journal. The
// next line tells how many were held back. What a client or a device chose
// (target names, reasons) is escaped with LogText.
#ifndef SENTROVA_EXPORTER_FAILURELOG_H
#define SENTROVA_EXPORTER_FAILURELOG_H

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

class TFailureLog {
public:
    using Clock = std::chrono::steady_clock;

    explicit TFailureLog(std::FILE* out = stderr, std::chrono::seconds every = std::chrono::seconds(60));

    // Writes the line now, or counts it when this target had one recently.
    // True when it was written.
    bool Failed(const std::string& target, const std::string& reason, const std::string& text);

private:
    struct Entry {
        Clock::time_point last;
        unsigned long held = 0;
    };

    std::FILE* out;
    const std::chrono::seconds every;
    std::mutex lock;  // guards `targets` and the writes
    std::map<std::string, Entry> targets;
};

// Each refused probe request once per target and reason for as long as the
// exporter runs: a scrape configuration naming a watchdog that is gone shows
// in the log at once, without a line per scrape.
class TRefusalLog {
public:
    explicit TRefusalLog(std::FILE* out = stderr);

    // True when the line was written (the first time for this pair).
    bool Refused(const std::string& target, const std::string& reason, const std::string& text);

private:
    std::FILE* out;
    std::mutex lock;  // guards `seen` and the writes
    std::set<std::pair<std::string, std::string>> seen;
};

// `text` for one log line: valid UTF-8 as it is, but controls (C0, DEL and
// C1), bytes that are not UTF-8 and the backslash escaped (\n, \x1b,
// \u0085, \\), so nothing a client sends can start a line of its own or
// drive the terminal that shows the log.
std::string LogText(const std::string& text);

#endif
