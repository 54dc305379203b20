// Starts the watchdog simulator as a child process on an ephemeral loopback
// port for one test, and stops it again.
#ifndef SENTROVA_TEST_WDSIMPROCESS_H
#define SENTROVA_TEST_WDSIMPROCESS_H

#include <cstdint>
#include <string>
#include <vector>

class WdsimProcess {
public:
    // Runs WDSIM_PATH --port 0 <extraArgs...>; waits (bounded) for the port line.
    explicit WdsimProcess(const std::vector<std::string>& extraArgs = {});
    ~WdsimProcess();  // SIGTERM, bounded wait, then SIGKILL
    WdsimProcess(const WdsimProcess&) = delete;
    WdsimProcess& operator=(const WdsimProcess&) = delete;

    bool Ok() const { return port != 0; }
    uint16_t Port() const { return port; }
    void Stop();

private:
    int pid = -1;
    uint16_t port = 0;
};

// Reads a --record file: one received frame per line as 106 hex digits.
std::vector<std::vector<uint8_t>> ReadRecordedFrames(const std::string& path);

#endif
