/*
 * Both overloads delegate to the platform layer; the first supplies the default permission bits,
 * the second passes on the caller's.
 */
#include "AtomicFile.h"

#include "platform/Files.h"

bool WriteFileAtomically(const std::string& path, const std::string& data, std::string& error)
{
    return platform::ReplaceFileAtomically(path, data, platform::DefaultFileMode(), error);
}

bool WriteFileAtomically(const std::string& path, const std::string& data, unsigned mode, std::string& error)
{
    return platform::ReplaceFileAtomically(path, data, mode, error);
}
