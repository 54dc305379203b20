// Writing a file so that it is either there whole or not changed at all, and
// on disk when we say so: for saved logs that are cleared on the device next.
#ifndef SENTROVA_ATOMICFILE_H
#define SENTROVA_ATOMICFILE_H

#include <string>

// Writes `data` to a temporary file beside `path`, syncs it, renames it over
// `path` and syncs the directory. The file gets the usual mode (0666 less the
// umask). False with `error` ("PATH: reason") when any step fails; the
// temporary file is then removed and `path` is as it was.
bool WriteFileAtomically(const std::string& path, const std::string& data, std::string& error);
// The same with the permission bits given, for a file that replaces one whose
// mode is to be kept.
bool WriteFileAtomically(const std::string& path, const std::string& data, unsigned mode, std::string& error);

#endif
