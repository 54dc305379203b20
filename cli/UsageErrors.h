// What a command line the option parser refused is told, in this program's
// words rather than the parser's: which command or option, which value and
// what it may be, and the closest command or option to a misspelt one.
#ifndef SENTROVA_CLI_USAGEERRORS_H
#define SENTROVA_CLI_USAGEERRORS_H

#include <string>

#include <CLI/CLI.hpp>

// One line, without the program's name: "--timeout 0 is outside 0.1-3600",
// "unknown command \"lst\"; did you mean \"list\"?". `app` is the program's
// top-level command, after the failed parse.
std::string UsageErrorText(const CLI::App& app, const CLI::Error& error);

// CLI11's failure formatter for sentrova-cli (App::failure_message): the
// line above and where to read more, each "sentrova-cli: ..." on its own line.
std::string UsageFailureMessage(const CLI::App* app, const CLI::Error& error);

#endif
