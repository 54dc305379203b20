// The commands that change or copy the watchdog list of the settings file:
// add, remove, rename, edit, import and export. They write the file the way
// the window's Save does, under the same lock.
#ifndef SENTROVA_CLI_LISTCOMMANDS_H
#define SENTROVA_CLI_LISTCOMMANDS_H

#include <CLI/CLI.hpp>

#include "Program.h"

// Declares the six commands on `app` and their runs in `commands`.
void AddListCommands(CLI::App& app, TCommandTable& commands);

#endif
