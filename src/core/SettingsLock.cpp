/*
 * Combines a per-process holder count with an flock on a side file, so processes exclude each
 * other while holders inside one process share the lock. Acquire joins an entry in the shared map
 * or polls flock until its deadline, then records the descriptor there. Release drops one holder,
 * and the last one closes the descriptor. The mutex is not held while sleeping.
 */
#include "SettingsLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace {

struct THeld {
    int fd = -1;
    unsigned holders = 0;
};

// Guards `held`: the locks this process holds, by side-file path.
std::mutex heldLock;
std::map<std::string, THeld> held;

}  // namespace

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
    // An object counts as one holder at most: a repeated call adds nothing and does not look at
    // settingsPath.
    if (Held())
        return true;
    const std::string side = SettingsLockPath(settingsPath);
    {
        std::lock_guard<std::mutex> guard(heldLock);
        auto it = held.find(side);
        if (it != held.end()) {
            ++it->second.holders;
            path = side;
            return true;
        }
    }
    const int fd = ::open(side.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = side + ": cannot open the lock file: " + std::strerror(errno);
        return false;
    }
    // Polled rather than blocking, so that a writer that hangs cannot hang
    // the window with it.
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
        {
            // Another thread of this process may have taken it meanwhile.
            std::lock_guard<std::mutex> guard(heldLock);
            // Checked on every pass, because flock treats this second descriptor as a rival even
            // within one process, so the loop would wait on its own process.
            auto it = held.find(side);
            if (it != held.end()) {
                ::close(fd);
                ++it->second.holders;
                path = side;
                return true;
            }
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                held[side] = THeld{fd, 1};
                path = side;
                return true;
            }
        }
        const int e = errno;
        if (e != EWOULDBLOCK && e != EINTR) {
            ::close(fd);
            error = side + ": cannot lock: " + std::strerror(e);
            return false;
        }
        // Tested after the attempt, so a zero wait still tries once.
        if (std::chrono::steady_clock::now() >= end) {
            ::close(fd);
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
    // With two holders, the first release leaves 1 and keeps the descriptor open; the second
    // reaches 0.
    if (it != held.end() && --it->second.holders == 0) {
        // Closing the last descriptor of the open file ends the flock.
        ::close(it->second.fd);
        held.erase(it);
    }
    path.clear();
}
