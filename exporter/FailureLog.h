// One line on stderr per failed probe, at most one per target a minute: a
// dead watchdog scraped every few seconds must not flood the journal. The
// next line tells how many were held back.
#ifndef SENTROVA_EXPORTER_FAILURELOG_H
#define SENTROVA_EXPORTER_FAILURELOG_H

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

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

#endif
