/*
 * Writes complaints to stderr and results to stdout, and finds the table entry of the command that
 * was parsed.
 */
#include "Program.h"

#include <cstdio>

void Complain(const std::string& message)
{
    std::fprintf(stderr, "sentrova-cli: %s\n", message.c_str());
}

void Out(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void TCommandTable::Add(CLI::App* command, Run run, UsageError usageError, int outputLost)
{
    entries.push_back({command, std::move(run), std::move(usageError), outputLost});
}

// The pointer is into the vector, so a later Add may invalidate it.
const TCommandTable::Entry* TCommandTable::Given() const
{
    for (const Entry& e : entries)
        if (e.command->parsed())
            return &e;
    return nullptr;
}
