// The programs the command line starts (watch --exec, maintenance --
// COMMAND) and the signals that end the command line itself: the one place
// in cli/ that differs between POSIX (posix_spawn, signals) and Windows
// (CreateProcessW, console control events).
#ifndef SENTROVA_CHILDPROCESS_H
#define SENTROVA_CHILDPROCESS_H

#include <cstdint>
#include <string>
#include <vector>

// How a child ended: its exit status, or the signal that ended it.
struct TChildEnd {
    bool signalled = false;
    int code = 0;  // the exit status, or the signal's number
};

struct TChildOptions {
    bool stdinFromNull = false;  // standard input from the null device
    bool outputToStderr = false; // its standard output goes to our standard error
    bool ownGroup = false;       // a group of its own, so that Kill ends what it started too
    bool defaultHangUp = false;  // SIGHUP as the system has it, not as we inherited it
    // Its standard output and error both go here (a pipe's writing end, say);
    // NO_OUTPUT: as outputToStderr says.
    intptr_t output = NO_OUTPUT;
    static constexpr intptr_t NO_OUTPUT = -1;
    // The whole environment ("NAME=value" each); empty: ours.
    std::vector<std::string> environment;
};

class TChild {
public:
    TChild() = default;
    ~TChild();  // neither waits for it nor ends it
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

    // Starts argv[0] (searched in PATH) with the arguments after it. False
    // with the system's reason.
    bool Start(const std::vector<std::string>& argv, const TChildOptions& options, std::string& error);
    bool Running() const { return id != 0; }
    int64_t Pid() const { return pid; }
    // True once it has ended, with how; without waiting.
    bool Ended(TChildEnd& end);
    // Waits for its end. False when a stop signal (OnStopSignals) ended the
    // wait first, or there is nothing to wait for.
    bool Wait(TChildEnd& end);
    // Ends it at once (with its group when it has one) and reaps it.
    void Kill();
    // Blocks until it has ended, without reaping it: until Ended or Wait, its
    // number (and group) stay its own. From another thread than Kill's.
    void WaitEnded() const;
    // Ends it (with its group) without reaping it.
    void Terminate();

private:
    intptr_t id = 0;     // a pid on POSIX, a process handle on Windows
    intptr_t group = 0;  // a job object on Windows
    int64_t pid = 0;
};

// Why the program at `path` cannot be run ("PATH: is a directory, not a
// program"); empty when it can.
std::string RunnableProblem(const std::string& path);
#ifdef _WIN32
constexpr const char* PATH_SEPARATORS = "/\\:";
constexpr char PATH_LIST_SEPARATOR = ';';
constexpr const char* DEFAULT_PROGRAM_PATH = "C:\\Windows\\system32";
#else
constexpr const char* PATH_SEPARATORS = "/";
constexpr char PATH_LIST_SEPARATOR = ':';
constexpr const char* DEFAULT_PROGRAM_PATH = "/bin:/usr/bin";
#endif

// A pipe for a child's output: `writeEnd` goes to TChildOptions::output
// and is closed here once the child has it.
bool MakeOutputPipe(intptr_t& readEnd, intptr_t& writeEnd, std::string& error);
void ClosePipeEnd(intptr_t end);
// Up to `size` bytes within `timeoutMs`: n > 0 read, 0 the end (every
// writer closed), -1 nothing yet, -2 a failure.
int ReadPipe(intptr_t end, char* data, size_t size, int timeoutMs);

// Our environment, "NAME=value" each.
std::vector<std::string> CurrentEnvironment();

// `handler` is called with SIGINT or SIGTERM (and SIGHUP where there is one,
// when `hangUp`); on Windows Ctrl+C is SIGINT, Ctrl+Break and closing the
// console SIGTERM. A reader gone from a pipe fails a write instead of ending
// the program.
void OnStopSignals(void (*handler)(int), bool hangUp);
// Waits `ms`, or less when a signal arrives.
void Nap(int ms);
// Whether standard output is a terminal.
bool OutputIsTerminal();

#endif
