// The commands that change or copy the watchdog list of the settings file:
// add, remove, rename, edit, import and export. They write the file the way
// the window's Save does, under the same lock.
#ifndef SENTROVA_CLI_LISTCOMMANDS_H
#define SENTROVA_CLI_LISTCOMMANDS_H

#include <cstdint>
#include <string>

#include <CLI/CLI.hpp>

#include "Commands.h"

struct TListCommands {
    CLI::App* add = nullptr;
    CLI::App* remove = nullptr;
    CLI::App* rename = nullptr;
    CLI::App* edit = nullptr;
    CLI::App* import = nullptr;
    CLI::App* exportCmd = nullptr;
    CLI::Option* addressOption = nullptr;  // edit --address and --port, to tell
    CLI::Option* port = nullptr;           // whether they were given

    std::string name;      // NAME, OLD
    std::string second;    // HOST:PORT, NEW
    std::string address;   // edit --address
    uint32_t portValue = 0;
    std::string file;      // import FILE
    std::string format;    // import/export --format; empty: from FILE's name (import), csv (export)
    std::string output;    // export --output
    bool replace = false;  // import --replace
};

// Declares the six commands on `app`.
void AddListCommands(CLI::App& app, TListCommands& commands);
// Whether one of them was given, and runs it; returns the exit status.
bool ListCommandGiven(const TListCommands& commands);
int RunListCommand(const TGlobalOptions& options, const TListCommands& commands);

#endif
