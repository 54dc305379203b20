// What the programs that serve on a port share around their entry: their
// command line's outcome and how it is told, the listening address, and the
// process's start and its stop on SIGINT or SIGTERM.
#ifndef SENTROVA_WEB_SERVICEPROGRAM_H
#define SENTROVA_WEB_SERVICEPROGRAM_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace CLI {
class App;
}
class wxInitializer;

enum class TCommandLine { Run, Help, Version, Error };

// Parses `argv` into `app` (named for its program). On Help `message` is the
// help text, on Version "PROGRAM VERSION\n"; on Error one line without the
// program's name: the first word the parser could not place ("unknown option
// \"--x\"", "unexpected argument \"x\""), else the parser's own text.
TCommandLine ParseServiceCommandLine(CLI::App& app, int argc, char** argv, std::string& message);

// What the program exits with for an outcome other than Run, once `message`
// is told: Help and Version on stdout (0, or 1 when it could not be written),
// Error on stderr as "PROGRAM: message" and where to read more (2).
int CommandLineExit(const char* program, TCommandLine outcome, const std::string& message);

// A listening address: HOST:PORT or [V6ADDR]:PORT, port 0-65535 (0 asks for
// any free port).
bool ParseListenAddress(const std::string& text, std::string& host, uint16_t& port);

// The start of a serving process, before it starts any thread: SIGINT and
// SIGTERM blocked, so that every later thread inherits the mask and only
// TStopSignalWatch's takes them; SIGPIPE ignored; the open-files soft limit
// raised to the hard one, as every client connection and every poll is a
// descriptor and the usual 1024 would turn clients away long before the
// connection caps.
void PrepareServiceProcess();

// Whether the toolkit `wx` (alive as long as the program) started: said on
// stderr when not. Its log then goes to stderr like everything else the
// program says (settings-file problems among them).
bool ToolkitStarted(const char* program, const wxInitializer& wx);

// The thread that waits for SIGINT or SIGTERM: on one it says "PROGRAM:
// SIGTERM, stopping" on stderr and calls `stop`. Finish, once serving has
// ended, wakes and joins it; a signal after that says nothing.
class TStopSignalWatch {
public:
    TStopSignalWatch(const char* program, std::function<void()> stop);
    ~TStopSignalWatch();
    TStopSignalWatch(const TStopSignalWatch&) = delete;
    TStopSignalWatch& operator=(const TStopSignalWatch&) = delete;
    void Finish();

private:
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

#endif
