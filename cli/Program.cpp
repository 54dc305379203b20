/*
 * Writes the program's text to stdout and stderr, and keeps the table of declared commands.
 */
#include "Program.h"

#include <cstdio>

#include "platform/System.h"

void Complain(const std::string& message)
{
    platform::WriteText(stderr, "sentrova-cli: " + message + "\n");
}

void Out(const std::string& text)
{
    platform::WriteText(stdout, text);
}

void TCommandTable::Add(CLI::App* command, Run run, UsageError usageError, int outputLost)
{
    entries.push_back({command, std::move(run), std::move(usageError), outputLost});
}

// Ask after parsing. The pointer is into `entries`, so a later Add can invalidate it.
const TCommandTable::Entry* TCommandTable::Given() const
{
    for (const Entry& e : entries)
        if (e.command->parsed())
            return &e;
    return nullptr;
}
