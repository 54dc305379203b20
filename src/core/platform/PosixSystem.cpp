/*
 * Answers questions about the account, directories, process and clock from POSIX calls, the
 * environment and Linux's /proc. Each function stands alone and keeps no state; the directory
 * lookups share HomeDirectory and WithoutTrailingSlashes, the /proc ones FirstLine. What cannot be
 * found out mostly comes back as an empty string, 0 or false, which callers have to check for.
 */
#include "System.h"

#include <pwd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace platform {

namespace {

// "/home/u//" becomes "/home/u", while "/" keeps its only slash, as without it the root would turn
// into an empty path, which means unknown here.
std::string WithoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// $HOME, or the account's home when it is unset or relative.
std::string HomeDirectory()
{
    const char* env = std::getenv("HOME");
    if (env != nullptr && env[0] == '/')
        return WithoutTrailingSlashes(env);
    // getpwuid_r puts the strings of the entry in this buffer, so pw_dir has to be copied out
    // before the function returns.
    std::vector<char> buffer(16384);
    passwd entry;
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return WithoutTrailingSlashes(found->pw_dir);
    return std::string();
}

// Empty when the file cannot be opened, which BootId passes on as unknown and ProcessStartTime
// takes for a process that is gone.
std::string FirstLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

std::string UserName()
{
    struct passwd pw;
    struct passwd* found = nullptr;
    char buf[4096];
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr && found->pw_name != nullptr)
        return found->pw_name;
    // An account without an entry, as is common in containers, still gets a name to show: "uid
    // 1000" for user 1000.
    return "uid " + std::to_string(geteuid());
}

std::string HostName()
{
    char buf[256] = {};
    // The last byte is kept out of reach and stays zero, so the text is terminated even if
    // gethostname cuts a long name short.
    if (gethostname(buf, sizeof buf - 1) != 0)
        return std::string();
    return buf;
}

// The base directory rules ignore a relative XDG_CONFIG_HOME.
std::string UserConfigDirectory()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/')
        return WithoutTrailingSlashes(xdg);
    const std::string home = HomeDirectory();
    // An empty home stays empty, as appending to it would name "/.config" at the root.
    return home.empty() ? home : home + "/.config";
}

// Only the environment: a state directory is not guessed from the account.
std::string UserStateDirectory()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/')
        return WithoutTrailingSlashes(state);
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return WithoutTrailingSlashes(home) + "/.local/state";
    return std::string();
}

const char* NoStateDirectoryReason()
{
    return "neither XDG_STATE_HOME nor HOME is set";
}

char PathListSeparator()
{
    return ':';
}

const char* PathSeparators()
{
    return "/";
}

bool InProgramsFolder(const std::string&)
{
    return false;
}

std::string ExecutablePath()
{
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    // readlink adds no terminating zero, so the length has to come from its result.
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::vector<std::string> ProgramArguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

bool WriteText(std::FILE* stream, const std::string& text)
{
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

// A variable set to nothing gives true and an empty value; an unset one gives false and leaves
// `value` alone.
bool GetEnvironment(const char* name, std::string& value)
{
    const char* v = std::getenv(name);
    if (v == nullptr)
        return false;
    value = v;
    return true;
}

void LowerThreadPriority(int niceness)
{
    // On Linux a nice value belongs to the thread named by its id.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), niceness);
}

bool LocalTime(time_t at, std::tm& out)
{
    // The _r form fills the caller's struct, where plain localtime would use one shared by all
    // threads.
    return localtime_r(&at, &out) != nullptr;
}

bool UtcTime(time_t at, std::tm& out)
{
    return gmtime_r(&at, &out) != nullptr;
}

time_t FromUtcTime(std::tm& t)
{
    return timegm(&t);
}

uint32_t EffectiveUser()
{
    return static_cast<uint32_t>(geteuid());
}

int64_t ProcessId()
{
    return static_cast<int64_t>(getpid());
}

std::string BootId()
{
    return FirstLine("/proc/sys/kernel/random/boot_id");
}

// Field 22 of /proc/PID/stat, the process's start after boot in clock ticks.
uint64_t ProcessStartTime(int64_t pid)
{
    // kill-style ids of 0 and below name no single process, so they have no start time.
    if (pid <= 0)
        return 0;
    const std::string stat = FirstLine("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');  // the command name may hold anything
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    // Counting starts at 3 because the pid and the name, fields 1 and 2, were cut off with the
    // parenthesis. For "7 (a) b) S 1 ..." the first field read is "S", the state, and the next is
    // the parent's pid.
    for (int i = 3; i <= 22 && fields >> field; ++i) {
        if (i == 3 && (field == "Z" || field == "X"))
            return 0;  // it has ended; only its parent has not taken note yet
        if (i == 22)
            return std::strtoull(field.c_str(), nullptr, 10);
    }
    return 0;
}

}  // namespace platform
