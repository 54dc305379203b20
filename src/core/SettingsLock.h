// One writer at a time for a settings file: every program that changes it
// (the window's Save, sentrova-cli) holds an advisory lock on a file beside it
// for the whole read-change-write.
#ifndef SENTROVA_SETTINGSLOCK_H
#define SENTROVA_SETTINGSLOCK_H

#include <chrono>
#include <string>

// The side file locked for `settingsPath`: "<settingsPath>.lock". It stays in
// place; removing it while another process waits on it would let two writers in.
std::string SettingsLockPath(const std::string& settingsPath);

// Why no settings file in the directory of `settingsPath` may be written, or
// empty: a directory another user owns (but root), or one others may write
// in, lets them plant a link where the lock, the backup or a temporary file
// is made. Every writer asks it through Acquire.
std::string SettingsDirectoryProblem(const std::string& settingsPath);

// flock(LOCK_EX) on the side file, waiting at most `wait`. Within one process
// the lock is counted: a second holder of the same path gets it at once (the
// settings are changed from one thread per process), and the lock goes when
// the last holder goes.
class TSettingsLock {
public:
    TSettingsLock() = default;
    ~TSettingsLock();
    TSettingsLock(const TSettingsLock&) = delete;
    TSettingsLock& operator=(const TSettingsLock&) = delete;

    // False with `error` when the directory is not safe to write in
    // (SettingsDirectoryProblem), the side file cannot be opened or another
    // process held the lock for all of `wait`.
    bool Acquire(const std::string& settingsPath, std::chrono::milliseconds wait, std::string& error);
    void Release();
    bool Held() const { return !path.empty(); }

private:
    std::string path;  // the side file while held
};

// How long a writer waits for another one before it gives up: a script, and
// the window, whose Save must not hold up its event loop for long (the other
// writers hold the lock for milliseconds).
constexpr std::chrono::milliseconds SETTINGS_LOCK_WAIT{10000};
constexpr std::chrono::milliseconds SETTINGS_LOCK_WAIT_WINDOW{2000};

#endif
