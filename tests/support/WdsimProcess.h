// Starts the watchdog simulator as a child process on an ephemeral loopback
// port for one test, and stops it again. The child also ends when the thread
// that started it ends, so create it on a thread that outlives its use.
#ifndef SENTROVA_TEST_WDSIMPROCESS_H
#define SENTROVA_TEST_WDSIMPROCESS_H

#include <cstdint>
#include <string>
#include <vector>

class WdsimProcess {
public:
    // Runs WDSIM_PATH --port 0 <extraArgs...>; waits (bounded) for the port line.
    // `launcher`, when given, runs in front of it (its first word a full path),
    // e.g. {"/usr/sbin/ip", "netns", "exec", "NAME"}; it must exec the simulator.
    explicit WdsimProcess(const std::vector<std::string>& extraArgs = {},
                          const std::vector<std::string>& launcher = {});
    ~WdsimProcess();  // SIGTERM, bounded wait, then SIGKILL
    WdsimProcess(const WdsimProcess&) = delete;
    WdsimProcess& operator=(const WdsimProcess&) = delete;

    bool Ok() const { return port != 0; }
    uint16_t Port() const { return port; }
    int Pid() const { return pid; }  // -1 once stopped
    void Stop();

    // After Stop: the exit code when the simulator exited by itself (0 after
    // SIGTERM), or -1 when it had to be killed or never ran.
    int ExitCode() const { return exitCode; }

private:
    int pid = -1;
    uint16_t port = 0;
    int exitCode = -1;
};

// Reads a --record file: one received frame per line as 106 hex digits.
// A line that is not in that form yields an empty frame.
std::vector<std::vector<uint8_t>> ReadRecordedFrames(const std::string& path);

// The same file with each line's CRC verdict ("ok" true, "bad" false).
struct RecordedFrame {
    std::vector<uint8_t> bytes;  // empty when the line is malformed
    bool crcOk = false;
};
std::vector<RecordedFrame> ReadRecordedLines(const std::string& path);

#endif
