// Runs a built program as a child process with its output captured, for tests
// of command-line programs. Bounded: a child still running at the limit is
// killed and the result says so.
#ifndef SENTROVA_TEST_PROGRAMRUN_H
#define SENTROVA_TEST_PROGRAMRUN_H

#include <chrono>
#include <string>
#include <utility>
#include <vector>

struct ProgramResult {
    int exitCode = -1;      // -1 when it did not exit by itself
    bool killed = false;    // still running at the limit
    std::string out;
    std::string err;
};

ProgramResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                         std::chrono::milliseconds limit = std::chrono::seconds(30));

// The same with variables set in the child's environment and, when
// `workingDir` is not empty, run from that directory.
ProgramResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::string>>& env, const std::string& workingDir,
                         std::chrono::milliseconds limit = std::chrono::seconds(30));

// This process's environment as NAME=VALUE entries with each of `env` set,
// replacing what was there: built before a fork, so that the child only execs.
std::vector<std::string> EnvironmentWith(const std::vector<std::pair<std::string, std::string>>& env);

#endif
