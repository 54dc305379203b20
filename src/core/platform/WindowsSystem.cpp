/*
 * Asks Windows about the user, the standard folders, the process, the environment and the time,
 * and writes text to the console. Text crosses over through Wide() and Utf8(): names, paths and
 * arguments come in as wide characters and leave as UTF-8, and console output goes the other way.
 * Nothing is kept between calls, so the functions can be called in any order. Where a lookup
 * fails, the result says so, such as by an empty string, zero, false or a substitute.
 */
#include "System.h"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>

#include "WindowsText.h"

namespace platform {

namespace {

// Returns the folder without a trailing separator, or an empty string if Windows cannot name it.
// The buffer is released after a failure too, as CoTaskMemFree() accepts a null pointer.
std::string KnownFolder(REFKNOWNFOLDERID id)
{
    wchar_t* path = nullptr;
    std::string out;
    if (SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path) == S_OK)
        out = Utf8(path);
    CoTaskMemFree(path);
    // A drive root keeps its separator: "D:\" has three characters, where the loop stops.
    while (out.size() > 3 && (out.back() == '\\' || out.back() == '/'))
        out.pop_back();
    return out;
}

}  // namespace

std::string UserName()
{
    wchar_t name[257];
    DWORD n = sizeof name / sizeof name[0];
    if (GetUserNameW(name, &n) && n > 0)
        return Utf8(name);
    return "unknown user";
}

std::string HostName()
{
    wchar_t name[256];
    DWORD n = sizeof name / sizeof name[0];
    if (GetComputerNameExW(ComputerNameDnsHostname, name, &n))
        return Utf8(name, static_cast<int>(n));
    return std::string();
}

std::string UserConfigDirectory()
{
    return KnownFolder(FOLDERID_RoamingAppData);
}

std::string UserStateDirectory()
{
    return KnownFolder(FOLDERID_LocalAppData);
}

const char* NoStateDirectoryReason()
{
    return "the local application data folder is unknown";
}

char PathListSeparator()
{
    return ';';
}

const char* PathSeparators()
{
    return "/\\";
}

bool InProgramsFolder(const std::string& dir)
{
    for (REFKNOWNFOLDERID id : {FOLDERID_ProgramFiles, FOLDERID_ProgramFilesX86}) {
        const std::string base = KnownFolder(id);
        if (base.empty() || dir.size() < base.size() ||
            CompareStringOrdinal(Wide(dir.substr(0, base.size())).c_str(), -1, Wide(base).c_str(), -1, TRUE) !=
                CSTR_EQUAL)
            continue;
        // The prefix must end at a path component. "C:\Program Files (x86)\App" begins with
        // "C:\Program Files", but a space follows, so only the second base can accept it.
        if (dir.size() == base.size() || dir[base.size()] == '\\' || dir[base.size()] == '/')
            return true;
    }
    return false;
}

std::string ExecutablePath()
{
    std::wstring buf(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    return n > 0 ? Utf8(buf.data(), static_cast<int>(n)) : std::string();
}

std::vector<std::string> ProgramArguments(int argc, char** argv)
{
    int n = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
    if (wide == nullptr || n != argc) {
        // Not what the C runtime split (never seen): its own, as they are.
        if (wide != nullptr)
            LocalFree(wide);
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> args;
    for (int i = 0; i < n; ++i)
        args.push_back(Utf8(wide[i]));
    LocalFree(wide);
    return args;
}

bool WriteText(std::FILE* stream, const std::string& text)
{
    const HANDLE h = stream == stdout   ? GetStdHandle(STD_OUTPUT_HANDLE)
                     : stream == stderr ? GetStdHandle(STD_ERROR_HANDLE)
                                        : INVALID_HANDLE_VALUE;
    DWORD mode = 0;
    // GetConsoleMode() fails on a file or pipe, so redirected output goes out as UTF-8 bytes
    // through the C stream. Only a real console gets wide characters.
    if (h == INVALID_HANDLE_VALUE || h == nullptr || !GetConsoleMode(h, &mode))
        return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    // What the stream holds goes first, so that the order stays.
    std::fflush(stream);
    const std::wstring wide = Wide(text);
    for (size_t done = 0; done < wide.size();) {
        const DWORD part = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 8192));
        DWORD written = 0;
        if (!WriteConsoleW(h, wide.data() + done, part, &written, nullptr) || written == 0)
            return false;
        done += written;
    }
    return true;
}

bool GetEnvironment(const char* name, std::string& value)
{
    const std::wstring wideName = Wide(name);
    std::wstring buf(256, L'\0');
    for (int tries = 0; tries < 3; ++tries) {
        SetLastError(ERROR_SUCCESS);
        // On success n leaves out the terminating zero; if the buffer is too small, n is the size
        // needed with it. A value of 300 characters returns 301, the buffer grows to 301, and the
        // second try returns 300.
        const DWORD n = GetEnvironmentVariableW(wideName.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
        // Zero means no such variable or an empty one; the last error, cleared before the call,
        // tells them apart.
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND)
                return false;
            value.clear();
            return true;
        }
        if (n < buf.size()) {
            value = Utf8(buf.data(), static_cast<int>(n));
            return true;
        }
        buf.resize(n);  // its size with the terminating zero; it may grow meanwhile
    }
    return false;
}

void LowerThreadPriority(int)
{
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

bool LocalTime(time_t at, std::tm& out)
{
    return localtime_s(&out, &at) == 0;
}

bool UtcTime(time_t at, std::tm& out)
{
    return gmtime_s(&out, &at) == 0;
}

time_t FromUtcTime(std::tm& t)
{
    return _mkgmtime(&t);
}

uint32_t EffectiveUser()
{
    return 0;
}

int64_t ProcessId()
{
    return static_cast<int64_t>(GetCurrentProcessId());
}

// A process is named by its id and its creation time, which no process
// after a reboot repeats: one boot id serves.
std::string BootId()
{
    return "windows";
}

uint64_t ProcessStartTime(int64_t pid)
{
    if (pid <= 0)
        return 0;
    const HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (h == nullptr)
        return 0;
    DWORD code = 0;
    FILETIME created;
    FILETIME exited;
    FILETIME kernel;
    FILETIME user;
    uint64_t start = 0;
    // A process that has ended can still be opened while a handle to it exists, so the exit code
    // is checked too. The two 32-bit halves of the creation time form one number, which tells the
    // process from a later one with the same id.
    if (GetExitCodeProcess(h, &code) && code == STILL_ACTIVE && GetProcessTimes(h, &created, &exited, &kernel, &user))
        start = (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    CloseHandle(h);
    return start;
}

}  // namespace platform
