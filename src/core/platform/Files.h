// The file calls that differ between systems: opening without following a
// planted link, appending a batch in one write, locking, replacing a file
// atomically, a file's identity and times. Paths are UTF-8.
#ifndef SENTROVA_PLATFORM_FILES_H
#define SENTROVA_PLATFORM_FILES_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace platform {

// A path in UTF-8 as std::filesystem and the file streams take it, and back:
// on Windows a path made from a plain string reads it in the ANSI code page,
// which would turn "Ü" into two other letters and "日本" into "??". The same
// bytes on POSIX.
std::filesystem::path PathOf(const std::string& path);
std::string PathText(const std::filesystem::path& path);

// A descriptor on POSIX, a HANDLE on Windows.
using File = intptr_t;
constexpr File NO_FILE = -1;

struct TFileInfo {
    bool regular = false;
    bool directory = false;
    bool link = false;          // a symbolic link (only from LinkInfo)
    uint64_t size = 0;
    uint64_t device = 0;        // with `id`: the same file under any name
    uint64_t id = 0;
    int64_t modifiedNs = 0;     // since 1970, UTC
    unsigned mode = 0;          // permission bits (POSIX; 0600 or 0400 on Windows)
    uint32_t owner = 0;         // the owning user (POSIX; 0 on Windows)
    bool SameFile(const TFileInfo& o) const { return device == o.device && id == o.id; }
};

// False with `error` set when there is nothing of that name (NotFound) or
// it cannot be looked at. PathInfo follows links, LinkInfo does not.
bool PathInfo(const std::string& path, TFileInfo& info, int& error);
bool LinkInfo(const std::string& path, TFileInfo& info, int& error);
bool OpenFileInfo(File f, TFileInfo& info, int& error);

bool NotFound(int error);
// The system's text for a file error code.
std::string FileErrorText(int error);

// Reading; a link is followed (a settings file may well be one).
File OpenForReading(const std::string& path, int& error);
// Appending, the file made with `newMode` when missing. A symbolic link
// at `path` is refused, whoever planted it.
File OpenForAppending(const std::string& path, unsigned newMode, int& error);
// A lock's side file, made with `newMode` when missing; never through a link.
File OpenLockFile(const std::string& path, unsigned newMode, int& error);
void CloseFile(File f);
// The process's standard input (not to be closed).
File StandardInput();

// Up to `size` bytes; 0 at the end, -1 on failure.
ptrdiff_t ReadSome(File f, void* data, size_t size, int& error);
ptrdiff_t ReadAt(File f, void* data, size_t size, uint64_t offset, int& error);
// All of it, in one system call where the system takes it whole: an
// appender's batch is never split by another's.
bool WriteAll(File f, const void* data, size_t size, int& error);

enum class TLock { Locked, Busy, Failed };
// An exclusive lock on the whole open file, held until it is closed.
TLock LockFile(File f, bool wait, int& error);

// Writes `data` to a new file beside `path` with `mode`, flushes it to disk
// and puts it in place of `path` in one step: a reader sees the old file or
// the new one, never part of either. False with a line saying what failed.
bool ReplaceFileAtomically(const std::string& path, const std::string& data, unsigned mode, std::string& error);
// The mode a new file gets by default (0666 less the process's umask).
unsigned DefaultFileMode();

bool CanWriteDirectory(const std::string& dir);
bool CanReadAndWrite(const std::string& path);
bool CanRead(const std::string& path);
bool Exists(const std::string& path, int& error);
bool Exists(const std::string& path);
// A directory with `mode`; an existing one is as good (true).
bool MakeDirectory(const std::string& path, unsigned mode, int& error);
// True also when there was nothing to remove.
bool RemoveFile(const std::string& path, int& error);

}  // namespace platform

#endif
