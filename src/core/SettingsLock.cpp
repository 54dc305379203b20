#include "SettingsLock.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "platform/Files.h"
#include "platform/System.h"

namespace {

struct THeld {
    platform::File fd = platform::NO_FILE;
    unsigned holders = 0;
};

// Guards `held`: the locks this process holds, by side-file path.
std::mutex heldLock;
std::map<std::string, THeld> held;

// Whoever can open the lock can hold it, and so stop every writer: only
// those who may write the settings file get to open it. Each class keeps
// read and write where the settings file lets it write; 0600 without one.
unsigned LockFileMode(const std::string& settingsPath)
{
    platform::TFileInfo info;
    int e = 0;
    if (!platform::PathInfo(settingsPath, info, e) || !info.regular)
        return 0600;
    unsigned mode = 0;
    for (unsigned shift : {6u, 3u, 0u})
        if (info.mode & (02u << shift))
            mode |= 06u << shift;
    return mode != 0 ? mode : 0600;
}

}  // namespace

std::string SettingsDirectoryProblem(const std::string& settingsPath)
{
    const size_t cut = settingsPath.find_last_of(platform::PathSeparators());
    const std::string dir =
        cut == std::string::npos ? std::string(".") : cut == 0 ? settingsPath.substr(0, 1) : settingsPath.substr(0, cut);
    platform::TFileInfo info;
    int e = 0;
    if (!platform::PathInfo(dir, info, e) || !info.directory)
        return "";  // said by the writer, which cannot write there either
    // Whoever may add names beside the settings file can plant a link where
    // the lock, the backup or a temporary file is made.
    const uint32_t me = platform::EffectiveUser();
    if (info.owner != me && info.owner != 0)
        return dir + ": owned by another user (uid " + std::to_string(info.owner) + ", this is uid " +
               std::to_string(me) + "); the settings file in it is not written";
    if (info.mode & 022) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", info.mode & 07777);
        return dir + ": others may write in it (mode " + mode + "); the settings file in it is not written";
    }
    return "";
}

std::string SettingsLockPath(const std::string& settingsPath)
{
    return settingsPath + ".lock";
}

TSettingsLock::~TSettingsLock()
{
    Release();
}

bool TSettingsLock::Acquire(const std::string& settingsPath, std::chrono::milliseconds wait, std::string& error)
{
    if (Held())
        return true;
    const std::string side = SettingsLockPath(settingsPath);
    error = SettingsDirectoryProblem(settingsPath);
    if (!error.empty())
        return false;
    {
        std::lock_guard<std::mutex> guard(heldLock);
        auto it = held.find(side);
        if (it != held.end()) {
            ++it->second.holders;
            path = side;
            return true;
        }
    }
    int e = 0;
    const platform::File fd = platform::OpenLockFile(side, LockFileMode(settingsPath), e);
    if (fd == platform::NO_FILE) {
        error = side + ": cannot open the lock file: " + platform::FileErrorText(e);
        return false;
    }
    // Polled rather than blocking, so that a writer that hangs cannot hang
    // the window with it.
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
        {
            // Another thread of this process may have taken it meanwhile.
            std::lock_guard<std::mutex> guard(heldLock);
            auto it = held.find(side);
            if (it != held.end()) {
                platform::CloseFile(fd);
                ++it->second.holders;
                path = side;
                return true;
            }
            const platform::TLock got = platform::LockFile(fd, false, e);
            if (got == platform::TLock::Locked) {
                held[side] = THeld{fd, 1};
                path = side;
                return true;
            }
            if (got == platform::TLock::Failed) {
                platform::CloseFile(fd);
                error = side + ": cannot lock: " + platform::FileErrorText(e);
                return false;
            }
        }
        if (std::chrono::steady_clock::now() >= end) {
            platform::CloseFile(fd);
            error = "another program is changing the settings file (" + side + " stayed locked for " +
                    std::to_string(wait.count() / 1000) + " s)";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void TSettingsLock::Release()
{
    if (!Held())
        return;
    std::lock_guard<std::mutex> guard(heldLock);
    auto it = held.find(path);
    if (it != held.end() && --it->second.holders == 0) {
        // Closing the last descriptor of the open file ends the lock.
        platform::CloseFile(it->second.fd);
        held.erase(it);
    }
    path.clear();
}
