/*
 * Turns a command line into an outcome and an exit code, and sets up the process-wide signal and
 * descriptor state a server needs. An outcome other than Run goes with its message from
 * ParseServiceCommandLine to CommandLineExit. PrepareServiceProcess has to run before a
 * TStopSignalWatch is made, because the watch's sigwait relies on the signals being blocked
 * already. Both take their set from StopSignals, so the signals blocked and the signals awaited
 * stay the same.
 */
#include "ServiceProgram.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <vector>

#include <CLI/CLI.hpp>
#include <wx/init.h>
#include <wx/log.h>

#include "SentrovaVersion.h"
#include "WdTarget.h"

namespace {

sigset_t StopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

}  // namespace

TCommandLine ParseServiceCommandLine(CLI::App& app, int argc, char** argv, std::string& message)
{
    // CLI11 derives its help and version exceptions from ParseError, so they are caught first;
    // otherwise --help would end as an error.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        message = app.help();
        return TCommandLine::Help;
    } catch (const CLI::CallForVersion&) {
        message = app.get_name() + " " + SENTROVA_VERSION + "\n";
        return TCommandLine::Version;
    } catch (const CLI::ParseError& e) {
        const std::vector<std::string> rest = app.remaining(true);
        if (!rest.empty() && rest.front().rfind("-", 0) == 0)
            message = "unknown option \"" + rest.front() + "\"";
        else if (!rest.empty())
            message = "unexpected argument \"" + rest.front() + "\"";
        else
            message = e.what();
        return TCommandLine::Error;
    }
    return TCommandLine::Run;
}

int CommandLineExit(const char* program, TCommandLine outcome, const std::string& message)
{
    if (outcome == TCommandLine::Error) {
        std::fprintf(stderr, "%s: %s\n%s: run with --help for usage\n", program, message.c_str(), program);
        return 2;
    }
    std::fputs(message.c_str(), stdout);
    // Output is buffered, so a full disk or closed pipe may show up only at the flush; without
    // this check lost help text would still exit 0.
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

bool ParseListenAddress(const std::string& text, std::string& host, uint16_t& port)
{
    // ParseHostPort takes 1-65535; port 0 asks for any free port.
    const size_t colon = text.rfind(':');
    if (colon != std::string::npos && text.compare(colon + 1, std::string::npos, "0") == 0) {
        uint16_t ignored = 0;
        if (!ParseHostPort(text.substr(0, colon) + ":1", host, ignored))
            return false;
        port = 0;
        return true;
    }
    return ParseHostPort(text, host, port);
}

void PrepareServiceProcess()
{
    const sigset_t stop = StopSignals();
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    signal(SIGPIPE, SIG_IGN);
    rlimit files{};
    // A failure here is not reported: the process carries on with the limit it has.
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
}

bool ToolkitStarted(const char* program, const wxInitializer& wx)
{
    if (!wx.IsOk()) {
        std::fprintf(stderr, "%s: cannot initialise the toolkit\n", program);
        return false;
    }
    // SetActiveTarget hands back the previous target, which then belongs to the caller.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    return true;
}

// `finished_` is declared before `thread_`, so it is initialised before the thread can read it.
// `program` is kept as a pointer and must outlive the thread; `stop` runs on this thread, not on
// the one that made the watch.
TStopSignalWatch::TStopSignalWatch(const char* program, std::function<void()> stop)
    : thread_([this, program, stop = std::move(stop)] {
          const sigset_t signals = StopSignals();
          int sig = 0;
          sigwait(&signals, &sig);
          if (finished_)
              return;
          std::fprintf(stderr, "%s: %s, stopping\n", program, sig == SIGINT ? "SIGINT" : "SIGTERM");
          stop();
      })
{
}

TStopSignalWatch::~TStopSignalWatch()
{
    Finish();
}

void TStopSignalWatch::Finish()
{
    // A second call finds nothing to join, so the destructor may follow an explicit Finish.
    if (!thread_.joinable())
        return;
    // Set before the signal is sent, so the woken thread returns without logging or calling
    // `stop`.
    finished_ = true;
    pthread_kill(thread_.native_handle(), SIGTERM);  // wakes the waiting thread
    thread_.join();
}
