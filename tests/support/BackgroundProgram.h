// A built program running in the background for a test that acts on it while
// it runs (signals, a simulator stopped under it): stdout and stderr go to
// files that the test reads as they grow. Every wait is bounded; a program
// still running when the object goes is killed.
#ifndef SENTROVA_TEST_BACKGROUNDPROGRAM_H
#define SENTROVA_TEST_BACKGROUNDPROGRAM_H

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

class BackgroundProgram {
public:
    // Runs argv[0] with `argv`, stdin from /dev/null, stdout to `outPath` and
    // stderr to `errPath`, with `env` set in its environment.
    BackgroundProgram(const std::vector<std::string>& argv, std::string outPath, std::string errPath,
                      const std::vector<std::pair<std::string, std::string>>& env = {});
    ~BackgroundProgram();  // SIGKILL when still running
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    pid_t Pid() const { return pid; }
    std::string Out() const;
    std::string Err() const;

    void Signal(int sig) const;
    // Waits at most `limit` for it to end: its exit status, 128+N when
    // signal N ended it, or -1 when it is still running.
    int Wait(std::chrono::milliseconds limit);
    // SIGTERM, then Wait; `took` is how long it took to end.
    int Terminate(std::chrono::milliseconds limit, std::chrono::milliseconds& took);

private:
    std::string outPath;
    std::string errPath;
    pid_t pid = -1;
};

#endif
