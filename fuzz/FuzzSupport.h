// Shared set-up of the fuzz targets: the toolkit initialised once, a private
// temporary directory, and failed checks or toolkit asserts turned into crashes
// that libFuzzer records.
#ifndef SENTROVA_FUZZSUPPORT_H
#define SENTROVA_FUZZSUPPORT_H

#include <string>

namespace fuzz {

// Initialises wxBase once per process; later calls do nothing.
void InitToolkit();

// Lets a toolkit assert that is already known and reported pass, by the end of
// its source file name and its condition text, instead of crashing. The first
// time it fires a note goes to stderr.
void TolerateAssert(const char* fileEnd, const char* condition);

// A directory of this process's own, created on first use and removed at exit.
const std::string& TempDir();

[[noreturn]] void Fail(const char* condition, const char* file, int line);

}  // namespace fuzz

#define FUZZ_CHECK(cond)                                \
    do {                                                \
        if (!(cond))                                    \
            ::fuzz::Fail(#cond, __FILE__, __LINE__);    \
    } while (0)

#endif
