/*
 * Keeps the last-read watchdog list behind a shared pointer and replaces it whole when the
 * settings file's stat data changes. Refresh builds the new list aside and then swaps it in. The
 * reloading mutex spans the whole reload, while current is held just to swap or copy the pointer,
 * so List does not wait for file reading.
 */
#include "Targets.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

bool TTargetList::Stamp::operator==(const Stamp& o) const
{
    return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size && mtimeSec == o.mtimeSec &&
           mtimeNsec == o.mtimeNsec && ctimeSec == o.ctimeSec && ctimeNsec == o.ctimeNsec;
}

TTargetList::TTargetList(std::string settingsPath) : path(std::move(settingsPath))
{
    auto none = std::make_shared<TWdListFile>();
    none->path = path;
    list = std::move(none);
}

TTargetList::Stamp TTargetList::Look() const
{
    Stamp s;
    struct stat st {};
    // A failure of stat for whatever reason gives the default Stamp. Two such stamps are equal, so
    // an absent file is not loaded again on each call.
    if (::stat(path.c_str(), &st) != 0)
        return s;
    s.exists = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = static_cast<unsigned long long>(st.st_size);
    s.mtimeSec = st.st_mtim.tv_sec;
    s.mtimeNsec = st.st_mtim.tv_nsec;
    s.ctimeSec = st.st_ctim.tv_sec;
    s.ctimeNsec = st.st_ctim.tv_nsec;
    return s;
}

bool TTargetList::Refresh()
{
    std::lock_guard<std::mutex> g(reloading);
    const Stamp now = Look();
    // loadedOnce forces the first load, as the stamp of an absent file equals the initial seen.
    if (loadedOnce && now == seen)
        return false;
    // A file that exists but cannot be read serves no watchdogs until it can.
    auto fresh = std::make_shared<TWdListFile>();
    std::string error;
    if (now.exists && !ReadWatchdogList(path, *fresh, error))
        fresh->entries.clear();
    fresh->path = path;
    fresh->exists = now.exists;
    IndexNames(*fresh);
    if (!fresh->cutShort.empty())
        std::fprintf(stderr, "sentrova-exporter: %s\n", fresh->cutShort.c_str());
    // A change made while the file was being read shows in the next look.
    seen = now;
    loadedOnce = true;
    std::lock_guard<std::mutex> c(current);
    list = std::move(fresh);
    return true;
}

std::shared_ptr<const TWdListFile> TTargetList::List() const
{
    std::lock_guard<std::mutex> c(current);
    return list;
}
