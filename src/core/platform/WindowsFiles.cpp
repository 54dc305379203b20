/*
 * Does file work through Win32 calls, taking UTF-8 paths and giving back plain File values and
 * error numbers. Paths go through Wide on their way to the system, and H and F convert between
 * File and HANDLE, with NO_FILE standing for a failed open. Open, OpenNoLink and Info are the
 * shared ways in; the public functions choose access, disposition and flags for them. Saving a
 * whole file takes another route: ReplaceFileAtomically writes a temporary file and renames it
 * over the target. Apart from the counter that keeps temporary names distinct, no state is held
 * between calls.
 */
#include "Files.h"

#include <windows.h>

#include <atomic>

#include "WindowsText.h"

namespace platform {

// Through the system's own conversion: the library's throws on bytes that
// are not UTF-8, where this one puts a replacement character.
std::filesystem::path PathOf(const std::string& path)
{
    return std::filesystem::path(Wide(path));
}

std::string PathText(const std::filesystem::path& path)
{
    return Utf8(path.c_str(), static_cast<int>(path.native().size()));
}

namespace {

HANDLE H(File f)
{
    return reinterpret_cast<HANDLE>(f);
}

File F(HANDLE h)
{
    return h == INVALID_HANDLE_VALUE ? NO_FILE : reinterpret_cast<File>(h);
}

// Others may read, append, rename and delete while it is open: the journal
// is rotated by renaming while other programs append to it.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A FILETIME of 116444736000000000 ticks is the start of 1970 and gives 0; one tick more gives
// 100. Earlier times come out negative, which is why the subtraction is done on signed values.
int64_t UnixNs(const FILETIME& t)
{
    const uint64_t ticks = (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    return (static_cast<int64_t>(ticks) - 116444736000000000LL) * 100;  // from 1601, in 100 ns
}

void Fill(const BY_HANDLE_FILE_INFORMATION& i, TFileInfo& info)
{
    info.directory = (i.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info.link = (i.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    // A reparse point is neither regular nor followed here, so a link to a file counts as a link
    // only.
    info.regular = !info.directory && !info.link && (i.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
    info.size = (static_cast<uint64_t>(i.nFileSizeHigh) << 32) | i.nFileSizeLow;
    info.device = i.dwVolumeSerialNumber;
    info.id = (static_cast<uint64_t>(i.nFileIndexHigh) << 32) | i.nFileIndexLow;
    info.modifiedNs = UnixNs(i.ftLastWriteTime);
    // Windows has no permission bits to report, so the read-only attribute is shown as the
    // matching owner bits: 0400 with it, 0600 without.
    info.mode = (i.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0400 : 0600;
    info.owner = 0;
}

bool Info(const std::string& path, DWORD flags, TFileInfo& info, int& error)
{
    // Backup semantics are what let CreateFileW open a directory. Asking for attributes only means
    // that the content need not be readable.
    const HANDLE h = CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = static_cast<int>(GetLastError());
        return false;
    }
    const bool ok = OpenFileInfo(F(h), info, error);
    CloseHandle(h);
    return ok;
}

File Open(const std::string& path, DWORD access, DWORD disposition, DWORD flags, int& error)
{
    const HANDLE h = CreateFileW(Wide(path).c_str(), access, kShareAll, nullptr, disposition,
                                 FILE_ATTRIBUTE_NORMAL | flags, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        error = static_cast<int>(GetLastError());
    return F(h);
}

// Opened without following a reparse point; one found there is refused.
File OpenNoLink(const std::string& path, DWORD access, int& error)
{
    // OPEN_ALWAYS creates the file when it is missing. With the flag, a link is opened as itself
    // instead of its target, so the check below can see it.
    const File f = Open(path, access, OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT, error);
    if (f == NO_FILE)
        return f;
    TFileInfo info;
    // The question is put to the open handle, not to the path, so the answer holds for the very
    // file that will be written, even if the path is changed meanwhile.
    if (!OpenFileInfo(f, info, error) || info.link || info.directory) {
        CloseHandle(H(f));
        if (info.link || info.directory)
            error = ERROR_CANT_ACCESS_FILE;
        return NO_FILE;
    }
    return f;
}

bool Fail(std::string& error, const std::string& path, const char* what, DWORD e)
{
    error = path + ": " + what + ": " + SystemErrorText(e);
    return false;
}

// Atomic, so that two threads saving at the same moment get different temporary names.
std::atomic<unsigned> tempCounter{0};

}  // namespace

bool PathInfo(const std::string& path, TFileInfo& info, int& error)
{
    return Info(path, 0, info, error);
}

// Describes a link itself where PathInfo describes what it points to; the two differ in this one
// flag.
bool LinkInfo(const std::string& path, TFileInfo& info, int& error)
{
    return Info(path, FILE_FLAG_OPEN_REPARSE_POINT, info, error);
}

bool OpenFileInfo(File f, TFileInfo& info, int& error)
{
    BY_HANDLE_FILE_INFORMATION i;
    if (!GetFileInformationByHandle(H(f), &i)) {
        error = static_cast<int>(GetLastError());
        return false;
    }
    Fill(i, info);
    return true;
}

// A name that Windows cannot accept counts as not found too, since no file can exist under it.
bool NotFound(int error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME;
}

std::string FileErrorText(int error)
{
    return SystemErrorText(static_cast<DWORD>(error));
}

File OpenForReading(const std::string& path, int& error)
{
    return Open(path, GENERIC_READ, OPEN_EXISTING, 0, error);
}

// FILE_APPEND_DATA alone: every write goes to the end as one piece.
File OpenForAppending(const std::string& path, unsigned, int& error)
{
    return OpenNoLink(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, error);
}

File OpenLockFile(const std::string& path, unsigned, int& error)
{
    return OpenNoLink(path, GENERIC_READ | GENERIC_WRITE, error);
}

// Accepts NO_FILE, which lets CanRead and CanReadAndWrite close without looking at the result
// first.
void CloseFile(File f)
{
    if (f != NO_FILE)
        CloseHandle(H(f));
}

File StandardInput()
{
    return F(GetStdHandle(STD_INPUT_HANDLE));
}

ptrdiff_t ReadSome(File f, void* data, size_t size, int& error)
{
    DWORD got = 0;
    // The count is a DWORD, so a request is cut to 1 GiB and a larger one comes back short;
    // callers have to go on reading until 0.
    if (!ReadFile(H(f), data, static_cast<DWORD>(size > 1u << 30 ? 1u << 30 : size), &got, nullptr)) {
        error = static_cast<int>(GetLastError());
        // A pipe whose writer has closed reports a broken pipe, which is the ordinary end of piped
        // input and so returns 0, not -1.
        return error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE ? 0 : -1;
    }
    return static_cast<ptrdiff_t>(got);
}

ptrdiff_t ReadAt(File f, void* data, size_t size, uint64_t offset, int& error)
{
    OVERLAPPED at{};
    // The offset goes in as two 32-bit halves: 5 GiB, 5368709120, becomes OffsetHigh 1 and Offset
    // 1073741824.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(H(f), data, static_cast<DWORD>(size > 1u << 30 ? 1u << 30 : size), &got, &at)) {
        error = static_cast<int>(GetLastError());
        // Reading from an offset at or past the end fails with ERROR_HANDLE_EOF when an OVERLAPPED
        // is given, so it is turned into a plain 0 here.
        return error == ERROR_HANDLE_EOF ? 0 : -1;
    }
    return static_cast<ptrdiff_t>(got);
}

bool WriteAll(File f, const void* data, size_t size, int& error)
{
    const char* at = static_cast<const char*>(data);
    // Goes on until all bytes are out: 2.5 GiB takes at least three calls, of 1, 1 and 0.5 GiB. A
    // size of 0 writes nothing and succeeds.
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(size > 1u << 30 ? 1u << 30 : size);
        DWORD put = 0;
        if (!WriteFile(H(f), at, chunk, &put, nullptr) || put == 0) {
            error = static_cast<int>(GetLastError());
            return false;
        }
        at += put;
        size -= put;
    }
    return true;
}

TLock LockFile(File f, bool wait, int& error)
{
    OVERLAPPED whole{};
    const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    // The range starts at offset 0 and has the greatest length, so it covers the file however far
    // it grows. It belongs to this handle, and the system releases it once the handle is closed.
    if (LockFileEx(H(f), flags, 0, MAXDWORD, MAXDWORD, &whole))
        return TLock::Locked;
    error = static_cast<int>(GetLastError());
    return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? TLock::Busy : TLock::Failed;
}

// Readers of `path` find either the old content or the new, not a half-written file: the data is
// written and flushed under another name first, and each failure up to the rename deletes that
// temporary file and leaves the target as it was.
bool ReplaceFileAtomically(const std::string& path, const std::string& data, unsigned mode, std::string& error)
{
    if (path.empty() || path.back() == '/' || path.back() == '\\') {
        error = path + ": not a file name";
        return false;
    }
    // Beside the target, so that the rename stays on one volume. In process 1200 the first save of
    // "a.conf" uses "a.conf.tmp1200-0", the next "a.conf.tmp1200-1".
    const std::string temp = path + ".tmp" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(tempCounter.fetch_add(1));
    const std::wstring wideTemp = Wide(temp);
    const HANDLE h = CreateFileW(wideTemp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return Fail(error, path, "cannot create a temporary file", GetLastError());
    int e = 0;
    // Flushed before the rename; otherwise a power cut could leave the new name on a file whose
    // data never reached the disk.
    if (!WriteAll(F(h), data.data(), data.size(), e) || !FlushFileBuffers(h)) {
        // e is still 0 when the flush was what failed. The code is taken now because CloseHandle
        // and DeleteFileW may overwrite it.
        const DWORD code = e != 0 ? static_cast<DWORD>(e) : GetLastError();
        CloseHandle(h);
        DeleteFileW(wideTemp.c_str());
        return Fail(error, path, "cannot write", code);
    }
    // Opened without sharing, the temporary file has to be closed before it can be renamed.
    CloseHandle(h);
    if (!MoveFileExW(wideTemp.c_str(), Wide(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = GetLastError();
        DeleteFileW(wideTemp.c_str());
        return Fail(error, path, "cannot rename the temporary file into place", code);
    }
    // Of the mode only the owner's write bit matters: 0400 & 0200 is 0 and marks the file
    // read-only, 0600 & 0200 is not and leaves it writable.
    if ((mode & 0200) == 0)
        SetFileAttributesW(Wide(path).c_str(), FILE_ATTRIBUTE_READONLY);
    return true;
}

// Has the write bit 0200, so a file saved with this mode is not made read-only.
unsigned DefaultFileMode()
{
    return 0666;
}

// Asked by making a file there, which is what the save will do.
bool CanWriteDirectory(const std::string& dir)
{
    const std::string probe = dir + "\\.sentrova-write-test-" + std::to_string(GetCurrentProcessId());
    // CREATE_NEW keeps the probe from touching a file that is already there, and closing the
    // handle deletes it again.
    const HANDLE h = CreateFileW(Wide(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(h);
    return true;
}

bool CanReadAndWrite(const std::string& path)
{
    int e = 0;
    const File f = Open(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, 0, e);
    CloseFile(f);
    return f != NO_FILE;
}

bool CanRead(const std::string& path)
{
    int e = 0;
    const File f = Open(path, GENERIC_READ, OPEN_EXISTING, 0, e);
    CloseFile(f);
    return f != NO_FILE;
}

// False covers more than a missing file, for example a directory that may not be entered; NotFound
// on `error` tells which it was.
bool Exists(const std::string& path, int& error)
{
    if (GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES)
        return true;
    error = static_cast<int>(GetLastError());
    return false;
}

bool Exists(const std::string& path)
{
    int e = 0;
    return Exists(path, e);
}

// A directory that is already there counts as made, so calls may be repeated. Missing parents are
// not created.
bool MakeDirectory(const std::string& path, unsigned, int& error)
{
    if (CreateDirectoryW(Wide(path).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS)
        return true;
    error = static_cast<int>(GetLastError());
    return false;
}

bool RemoveFile(const std::string& path, int& error)
{
    if (DeleteFileW(Wide(path).c_str()))
        return true;
    error = static_cast<int>(GetLastError());
    // A file that was already gone counts as removed, though `error` is then set as well; go by
    // the result.
    return NotFound(error);
}

}  // namespace platform
