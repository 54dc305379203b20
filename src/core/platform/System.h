// The system's answers that differ between systems: who runs the program and
// where, its directories, its threads' priority, local time.
#ifndef SENTROVA_PLATFORM_SYSTEM_H
#define SENTROVA_PLATFORM_SYSTEM_H

#include <cstdint>
#include <ctime>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// The account the process runs as (not what an environment variable says),
// "uid N" when it has no name.
std::string UserName();
std::string HostName();
// The user's configuration directory ($XDG_CONFIG_HOME or ~/.config;
// %APPDATA% on Windows), without a trailing separator; empty when unknown.
std::string UserConfigDirectory();
// The base of the program's state ($XDG_STATE_HOME or ~/.local/state;
// %LOCALAPPDATA% on Windows); empty when unknown.
std::string UserStateDirectory();
// Why UserStateDirectory() is empty, for a message.
const char* NoStateDirectoryReason();
// The separator between directories of a path list (':' or ';').
char PathListSeparator();
// The characters that end a directory's name in a path ("/", or "/\\").
const char* PathSeparators();
// Whether `dir` lies where installed programs go (Program Files on Windows;
// never on POSIX, where the build names those directories).
bool InProgramsFolder(const std::string& dir);
// This program's own file.
std::string ExecutablePath();
// The program's arguments in UTF-8, its name first: argv itself on POSIX;
// on Windows from the wide command line, as argv there holds them in the
// ANSI code page, with "?" for what it lacks.
std::vector<std::string> ProgramArguments(int argc, char** argv);
// Writes UTF-8 text to stdout or stderr (or another stream): as it is, except
// to a Windows console, which gets it as wide characters, since the C
// runtime would show it in the console's code page. False when not all went.
bool WriteText(std::FILE* stream, const std::string& text);
// An environment variable's value (in UTF-8 on Windows); false when unset.
bool GetEnvironment(const char* name, std::string& value);

// The calling thread runs after the others (a nice value on POSIX).
void LowerThreadPriority(int niceness);

bool LocalTime(time_t at, std::tm& out);
bool UtcTime(time_t at, std::tm& out);
// The inverse of UtcTime (normalising `t` as mktime does); -1 when out of range.
time_t FromUtcTime(std::tm& t);

int64_t ProcessId();
// The user the process acts as (its effective uid; 0 on Windows, where
// files report no owner).
uint32_t EffectiveUser();
// Names this boot of the machine; empty when unknown.
std::string BootId();
// When process `pid` started, in a unit of the system's own; 0 when there is
// no such process (or it has ended).
uint64_t ProcessStartTime(int64_t pid);

}  // namespace platform

#endif
