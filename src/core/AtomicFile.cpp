/*
 * Replaces a file's contents by writing a temporary file beside it and renaming that over the
 * target, so a reader sees the old bytes or the new ones, not a mix. The order carries the
 * guarantee: the data is synced before the rename, and the directory after it. Failures up to the
 * rename remove the temporary file and leave the target alone; a failure after it returns false
 * with the new contents already in place.
 */
#include "AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// "a.ini" gives ".", "/a.ini" gives "/" and "/etc/a.ini" gives "/etc", so the result can always be
// opened as a directory.
std::string DirectoryOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// Always returns false, so a caller can return it directly. The error number comes in as an
// argument because cleanup calls may overwrite errno.
bool Fail(std::string& error, const std::string& path, const char* what, int e)
{
    error = path + ": " + what + ": " + std::strerror(e);
    return false;
}

// Read without changing it: setting and restoring the mask would race with
// files other threads create meanwhile.
mode_t CurrentUmask()
{
    std::FILE* f = std::fopen("/proc/self/status", "re");
    if (f == nullptr)
        return 022;
    char line[256];
    unsigned mask = 022;
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::sscanf(line, "Umask: %o", &mask) == 1)
            break;
    std::fclose(f);
    return static_cast<mode_t>(mask & 0777);
}

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::string& data, std::string& error)
{
    // With a umask of 022 this gives 0644.
    return WriteFileAtomically(path, data, 0666 & ~CurrentUmask(), error);
}

bool WriteFileAtomically(const std::string& path, const std::string& data, unsigned mode, std::string& error)
{
    if (path.empty() || path.back() == '/') {
        error = path + ": not a file name";
        return false;
    }
    std::string pattern = path + ".tmpXXXXXX";
    // mkostemp overwrites the X's in place, so it needs a writable buffer ending in NUL.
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

    // mkostemp creates the file as 0600; fchmod sets the exact bits, which the umask does not
    // reduce.
    if (::fchmod(fd, static_cast<mode_t>(mode & 07777)) != 0)
        return abandon("cannot set the file mode", errno);
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 sets no errno, so EIO stands in for it.
        if (n <= 0)
            return abandon("cannot write", n < 0 ? errno : EIO);
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0)
        return abandon("cannot flush to disk", errno);
    // The descriptor is not closed again after a failed close, so this path does not go through
    // abandon.
    if (::close(fd) != 0) {
        const int e = errno;
        ::unlink(temp.c_str());
        return Fail(error, path, "cannot close", e);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int e = errno;
        ::unlink(temp.c_str());
        return Fail(error, path, "cannot rename the temporary file into place", e);
    }
    // The rename itself reaches the disk only with its directory.
    const std::string dir = DirectoryOf(path);
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        return Fail(error, path, "written, but its directory cannot be opened to flush it", errno);
    const int rc = ::fsync(dfd);
    const int e = errno;
    ::close(dfd);
    if (rc != 0)
        return Fail(error, path, "written, but its directory cannot be flushed to disk", e);
    return true;
}
