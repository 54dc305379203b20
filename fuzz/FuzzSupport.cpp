// Toolkit, temporary directory and failure reporting for the fuzz targets.
#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <wx/init.h>
#include <wx/log.h>

namespace fuzz {

namespace {

// One assert to let through. noted records that its message has been printed, so an assert hit on
// every input writes a single line.
struct Tolerated {
    wxString fileEnd;
    wxString condition;
    bool noted;
};
std::vector<Tolerated> tolerated;

// Returning lets the program go on past the assert, so only a listed one returns; any other ends
// in abort, which the fuzzer sees as a crash.
void AbortOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    for (Tolerated& t : tolerated) {
        if (file.EndsWith(t.fileEnd) && cond == t.condition) {
            if (!t.noted)
                std::fprintf(stderr, "known toolkit assert tolerated: %s:%d %s\n",
                             static_cast<const char*>(file.utf8_str()), line,
                             static_cast<const char*>(cond.utf8_str()));
            t.noted = true;
            return;
        }
    }
    std::fprintf(stderr, "toolkit assert at %s:%d in %s: %s %s\n", static_cast<const char*>(file.utf8_str()), line,
                 static_cast<const char*>(func.utf8_str()), static_cast<const char*>(cond.utf8_str()),
                 static_cast<const char*>(msg.utf8_str()));
    std::abort();
}

std::string tempDir;

void RemoveTempDir()
{
    // With an error code remove_all reports file errors without throwing; an exception leaving an
    // exit handler would call std::terminate.
    std::error_code ignored;
    if (!tempDir.empty())
        std::filesystem::remove_all(tempDir, ignored);
}

}  // namespace

void InitToolkit()
{
    // Kept for the life of the process: the core uses wxString and wxFileConfig
    // on every input.
    static wxInitializer* init = nullptr;
    if (init != nullptr)
        return;
    init = new wxInitializer;
    if (!init->IsOk()) {
        std::fprintf(stderr, "wxWidgets failed to initialise\n");
        std::abort();
    }
    wxSetAssertHandler(AbortOnAssert);
}

void TolerateAssert(const char* fileEnd, const char* condition)
{
    tolerated.push_back(Tolerated{wxString::FromUTF8(fileEnd), wxString::FromUTF8(condition), false});
}

const std::string& TempDir()
{
    if (tempDir.empty()) {
        const char* base = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset and falls back to /tmp.
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/sentrova-fuzz-XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer, and pattern then
        // holds the real path.
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        tempDir = pattern;
        // Registered once, since tempDir is no longer empty on later calls.
        std::atexit(RemoveTempDir);
    }
    return tempDir;
}

// Reached through FUZZ_CHECK, which passes the text of the failed condition and its place in the
// source.
void Fail(const char* condition, const char* file, int line)
{
    std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n", file, line, condition);
    std::abort();
}

}  // namespace fuzz
