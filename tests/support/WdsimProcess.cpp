// Child-process control for the watchdog simulator used by the link and GUI tests.
#include "WdsimProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Ten thousand devices bind ten thousand sockets first, on a busy machine too.
constexpr auto kPortLineWait = std::chrono::seconds(20);
constexpr auto kExitWait = std::chrono::seconds(3);

// Reads one line from fd within the deadline; false on timeout, EOF or error.
bool ReadLine(int fd, Clock::time_point deadline, std::string& line)
{
    // Reads byte by byte so that nothing after the newline is taken from the pipe. The time left
    // is worked out anew for each byte, so the deadline covers the whole line, and 256 characters
    // without a newline give false.
    line.clear();
    while (line.size() < 256) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        const int n = poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        char c;
        const ssize_t got = read(fd, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        if (c == '\n')
            return true;
        line += c;
    }
    return false;
}

// Takes lower-case digits only, the form wdsim records in; "A" gives -1 and makes its line
// malformed.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}  // namespace

// Returns once the simulator has printed its first port line, or has failed to; callers tell the
// two apart with Ok(). As "--port 0" comes before extraArgs, a --port among those wins.
WdsimProcess::WdsimProcess(const std::vector<std::string>& extraArgs, const std::vector<std::string>& launcher)
{
    std::vector<std::string> args = launcher;
    args.insert(args.end(), {WDSIM_PATH, "--port", "0"});
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return;
    const pid_t child = fork();
    if (child < 0) {
        close(out[0]);
        close(out[1]);
        return;
    }
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        // A crashed test must not leave a server behind.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Sockets the test holds must not live on in the simulator, or a
        // closed connection would stay open through the child's copy.
        if (syscall(SYS_close_range, 3U, ~0U, 0U) != 0)
            for (int fd = 3; fd < 1024; ++fd)
                close(fd);
        // execv does not search PATH, hence the full path asked of a launcher.
        execv(argv[0], argv.data());
        _exit(127);
    }
    pid = child;
    // With the parent's write end closed, a child that dies early ends the read at once instead of
    // after the full wait.
    close(out[1]);
    std::string line;
    const bool gotLine = ReadLine(out[0], Clock::now() + kPortLineWait, line);
    close(out[0]);
    // "port 40123" gives 40123. Text after the number, or a number outside 1 to 65535, leaves port
    // at 0. With several devices only the first one's port is kept.
    if (gotLine && line.rfind("port ", 0) == 0) {
        char* end = nullptr;
        const unsigned long p = std::strtoul(line.c_str() + 5, &end, 10);
        if (*end == '\0' && p > 0 && p <= 65535)
            port = static_cast<uint16_t>(p);
    }
    // Without a usable port the child is ended here, so an object that is not Ok has no process
    // behind it.
    if (port == 0)
        Stop();
}

WdsimProcess::~WdsimProcess()
{
    Stop();
}

// May be called again, since pid is -1 after the first time. A child that exits within the 3
// seconds sets exitCode; one ended by a signal leaves it at -1.
void WdsimProcess::Stop()
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    const auto deadline = Clock::now() + kExitWait;
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (done == pid && WIFEXITED(status)) {
        exitCode = WEXITSTATUS(status);
    } else if (done != pid) {
        kill(pid, SIGKILL);
        // SIGKILL cannot be ignored, so this wait may block; it is repeated when a signal
        // interrupts it, or the child would stay a zombie.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    pid = -1;
}

std::vector<RecordedFrame> ReadRecordedLines(const std::string& path)
{
    std::vector<RecordedFrame> frames;
    std::ifstream in(path);
    std::string line;
    // 53 bytes of two digits each. The space is then at index 106 and the verdict starts at 107.
    constexpr size_t hexLength = 106;
    while (std::getline(in, line)) {
        RecordedFrame f;
        const std::string verdict = line.size() > hexLength + 1 ? line.substr(hexLength + 1) : std::string();
        bool wellFormed = line.size() > hexLength && line[hexLength] == ' ' && (verdict == "ok" || verdict == "bad");
        std::vector<uint8_t> bytes;
        for (size_t i = 0; wellFormed && i < hexLength; i += 2) {
            const int hi = HexDigit(line[i]);
            const int lo = HexDigit(line[i + 1]);
            if (hi < 0 || lo < 0)
                wellFormed = false;
            else
                bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
        }
        if (wellFormed) {
            f.bytes = std::move(bytes);
            f.crcOk = verdict == "ok";
        }
        // A malformed line is pushed too, as an empty frame, so that positions in the result match
        // line numbers in the file.
        frames.push_back(std::move(f));
    }
    return frames;
}

std::vector<std::vector<uint8_t>> ReadRecordedFrames(const std::string& path)
{
    std::vector<std::vector<uint8_t>> frames;
    for (auto& line : ReadRecordedLines(path))
        frames.push_back(std::move(line.bytes));
    return frames;
}
