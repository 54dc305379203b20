/*
 * Implements the file calls on POSIX descriptors, turning each failure into an error code or, for
 * the atomic replace, a line of text. Open serves the three opening functions, which differ only
 * in flags and mode, and Fill turns the three kinds of stat result into one TFileInfo. Opening,
 * reading, writing and locking start again when a signal interrupts them, so callers do not see
 * EINTR from these. ReplaceFileAtomically builds on WriteAll and depends on a strict order: write,
 * flush, close, rename, flush the directory.
 */
#include "Files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace platform {

std::filesystem::path PathOf(const std::string& path)
{
    return std::filesystem::path(path);
}

std::string PathText(const std::filesystem::path& path)
{
    return path.string();
}

namespace {

void Fill(const struct stat& st, TFileInfo& info)
{
    info.regular = S_ISREG(st.st_mode);
    info.directory = S_ISDIR(st.st_mode);
    info.link = S_ISLNK(st.st_mode);
    info.size = static_cast<uint64_t>(st.st_size);
    info.device = static_cast<uint64_t>(st.st_dev);
    info.id = static_cast<uint64_t>(st.st_ino);
    // Widened to 64 bits before multiplying, so that seconds since 1970 in nanoseconds do not
    // overflow where time_t is 32 bits.
    info.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    // Keeps the set-user-ID, set-group-ID and sticky bits along with the permissions, and drops
    // the file type.
    info.mode = static_cast<unsigned>(st.st_mode & 07777);
    info.owner = static_cast<uint32_t>(st.st_uid);
}

// Every descriptor gets O_CLOEXEC at the moment it opens, so a program started by another thread
// cannot inherit it in between. `error` is set only on failure.
File Open(const std::string& path, int flags, unsigned mode, int& error)
{
    for (;;) {
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
        if (fd >= 0)
            return fd;
        if (errno != EINTR) {
            error = errno;
            return NO_FILE;
        }
    }
}

// The directory ReplaceFileAtomically has to flush: "a/b" gives "a", "/b" gives "/", and a bare
// "b" gives ".".
std::string DirectoryOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// Returns false so that a caller can report and leave in one statement. The code comes as a
// parameter because cleanup calls may change errno before the text is made.
bool Fail(std::string& error, const std::string& path, const char* what, int e)
{
    error = path + ": " + what + ": " + std::strerror(e);
    return false;
}

}  // namespace

bool PathInfo(const std::string& path, TFileInfo& info, int& error)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error = errno;
        return false;
    }
    Fill(st, info);
    return true;
}

bool LinkInfo(const std::string& path, TFileInfo& info, int& error)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        error = errno;
        return false;
    }
    Fill(st, info);
    return true;
}

bool OpenFileInfo(File f, TFileInfo& info, int& error)
{
    struct stat st {};
    if (::fstat(static_cast<int>(f), &st) != 0) {
        error = errno;
        return false;
    }
    Fill(st, info);
    return true;
}

bool NotFound(int error)
{
    // ENOTDIR arises when a part of the path before the last is not a directory, as in "file/x";
    // nothing of that name can exist then either.
    return error == ENOENT || error == ENOTDIR;
}

std::string FileErrorText(int error)
{
    return std::strerror(error);
}

File OpenForReading(const std::string& path, int& error)
{
    return Open(path, O_RDONLY, 0, error);
}

File OpenForAppending(const std::string& path, unsigned newMode, int& error)
{
    // O_APPEND moves to the end as part of each write, so writers do not overwrite one another.
    // O_NOFOLLOW checks only the last part of the path; links among its directories are still
    // followed. The umask reduces `newMode`.
    return Open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, newMode, error);
}

File OpenLockFile(const std::string& path, unsigned newMode, int& error)
{
    // No O_TRUNC: opening the file leaves any content in place while another process may hold the
    // lock.
    return Open(path, O_RDWR | O_CREAT | O_NOFOLLOW, newMode, error);
}

void CloseFile(File f)
{
    if (f >= 0)
        ::close(static_cast<int>(f));
}

File StandardInput()
{
    return STDIN_FILENO;
}

ptrdiff_t ReadSome(File f, void* data, size_t size, int& error)
{
    for (;;) {
        // May return fewer bytes than asked, from a pipe or terminal above all, so a short count
        // is not the end; only 0 is.
        const ssize_t n = ::read(static_cast<int>(f), data, size);
        if (n >= 0)
            return n;
        if (errno != EINTR) {
            error = errno;
            return -1;
        }
    }
}

ptrdiff_t ReadAt(File f, void* data, size_t size, uint64_t offset, int& error)
{
    for (;;) {
        // pread leaves the descriptor's own position where it was, so these reads do not disturb
        // ReadSome.
        const ssize_t n = ::pread(static_cast<int>(f), data, size, static_cast<off_t>(offset));
        if (n >= 0)
            return n;
        if (errno != EINTR) {
            error = errno;
            return -1;
        }
    }
}

bool WriteAll(File f, const void* data, size_t size, int& error)
{
    // On a local file opened for appending, one write() puts all of it at the
    // end at once; the loop is for the rest a full disk or a signal leaves.
    const char* at = static_cast<const char*>(data);
    size_t left = size;
    while (left > 0) {
        const ssize_t n = ::write(static_cast<int>(f), at, left);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 sets no errno, so EIO stands in for it; going round again could
        // loop forever. On failure some of the data may already be in the file.
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            return false;
        }
        at += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

TLock LockFile(File f, bool wait, int& error)
{
    // flock ties the lock to the open file, not the process: a second open of the same file
    // conflicts even within one program. Without `wait`, LOCK_NB makes a held lock come back at
    // once as Busy.
    while (::flock(static_cast<int>(f), LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
        if (errno == EWOULDBLOCK)
            return TLock::Busy;
        if (errno != EINTR) {
            error = errno;
            return TLock::Failed;
        }
    }
    return TLock::Locked;
}

bool ReplaceFileAtomically(const std::string& path, const std::string& data, unsigned mode, std::string& error)
{
    if (path.empty() || path.back() == '/') {
        error = path + ": not a file name";
        return false;
    }
    // The temporary file lies beside the target because rename works only within one file system.
    std::string pattern = path + ".tmpXXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return Fail(error, path, "cannot create a temporary file", errno);
    const std::string temp(name.data());

    auto abandon = [&](const char* what, int e) {
        ::close(fd);
        ::unlink(temp.c_str());
        return Fail(error, path, what, e);
    };

    // mkostemp creates the file readable and writable by the owner alone. fchmod then sets the
    // exact mode, which the umask does not reduce, before any data is written.
    if (::fchmod(fd, static_cast<mode_t>(mode & 07777)) != 0)
        return abandon("cannot set the file mode", errno);
    int e = 0;
    if (!WriteAll(fd, data.data(), data.size(), e))
        return abandon("cannot write", e);
    // The data must be on disk before the rename; otherwise a crash could leave the new name on an
    // empty or partial file.
    if (::fsync(fd) != 0)
        return abandon("cannot flush to disk", errno);
    // Not left to abandon, which would close the descriptor a second time; by then its number
    // could belong to a file another thread opened.
    if (::close(fd) != 0) {
        e = errno;
        ::unlink(temp.c_str());
        return Fail(error, path, "cannot close", e);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        e = errno;
        ::unlink(temp.c_str());
        return Fail(error, path, "cannot rename the temporary file into place", e);
    }
    // The rename itself reaches the disk only with its directory.
    const std::string dir = DirectoryOf(path);
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // From here on the new content is already in place. False means only that it may not survive a
    // crash, hence the "written, but" in the message.
    if (dfd < 0)
        return Fail(error, path, "written, but its directory cannot be opened to flush it", errno);
    const int rc = ::fsync(dfd);
    // Saved before close, which may overwrite errno; it counts only when fsync failed.
    e = errno;
    ::close(dfd);
    if (rc != 0)
        return Fail(error, path, "written, but its directory cannot be flushed to disk", e);
    return true;
}

unsigned DefaultFileMode()
{
    // Read without changing it: setting and restoring the mask would race
    // with files other threads create meanwhile.
    unsigned mask = 022;
    // If the file cannot be opened or has no "Umask:" line, the mask stays 022 and the result is
    // 0644. A mask of 077 gives 0600.
    if (std::FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, f) != nullptr)
            if (std::sscanf(line, "Umask: %o", &mask) == 1)
                break;
        std::fclose(f);
    }
    return 0666 & ~(mask & 0777);
}

bool CanWriteDirectory(const std::string& dir)
{
    // A new file there needs both: the save writes a temporary file and
    // renames it.
    return ::access(dir.c_str(), W_OK | X_OK) == 0;
}

bool CanReadAndWrite(const std::string& path)
{
    // access judges by the real user, not the effective one, and only for this moment: a later
    // open can still fail.
    return ::access(path.c_str(), R_OK | W_OK) == 0;
}

bool CanRead(const std::string& path)
{
    return ::access(path.c_str(), R_OK) == 0;
}

bool Exists(const std::string& path, int& error)
{
    // Follows links, so a link whose target is gone counts as missing. Other failures, such as a
    // directory that may not be searched, also give false, and `error` tells them apart.
    if (::access(path.c_str(), F_OK) == 0)
        return true;
    error = errno;
    return false;
}

bool Exists(const std::string& path)
{
    int e = 0;
    return Exists(path, e);
}

bool MakeDirectory(const std::string& path, unsigned mode, int& error)
{
    // EEXIST counts as success, so two processes making the same directory at once both go on. An
    // existing directory keeps its mode, and parent directories are not created.
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0 || errno == EEXIST)
        return true;
    error = errno;
    return false;
}

bool RemoveFile(const std::string& path, int& error)
{
    // unlink removes a symbolic link itself, not the file it points to.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT)
        return true;
    error = errno;
    return false;
}

}  // namespace platform
