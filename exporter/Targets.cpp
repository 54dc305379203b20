#include "Targets.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

bool TTargetList::Stamp::operator==(const Stamp& o) const
{
    return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size && mtimeSec == o.mtimeSec &&
           mtimeNsec == o.mtimeNsec && ctimeSec == o.ctimeSec && ctimeNsec == o.ctimeNsec;
}

TTargetList::TTargetList(std::string settingsPath)
    : path(std::move(settingsPath)),
      entries(std::make_shared<std::vector<TWdEntry>>()),
      byName(std::make_shared<std::unordered_map<std::string, long>>())
{
}

TTargetList::Stamp TTargetList::Look() const
{
    Stamp s;
    struct stat st {};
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
    if (loadedOnce && now == seen)
        return false;
    // A file that exists but cannot be read serves no watchdogs until it can.
    TWdListFile file;
    std::string error;
    if (now.exists && !ReadWatchdogList(path, file, error))
        file.entries.clear();
    auto fresh = std::make_shared<const std::vector<TWdEntry>>(std::move(file.entries));
    auto names = std::make_shared<std::unordered_map<std::string, long>>();
    names->reserve(fresh->size());
    for (size_t i = 0; i < fresh->size(); ++i) {
        const auto added = names->emplace((*fresh)[i].name, static_cast<long>(i));
        if (!added.second)
            added.first->second = -1;
    }
    if (!file.cutShort.empty())
        std::fprintf(stderr, "sentrova-exporter: %s\n", file.cutShort.c_str());
    // A change made while the file was being read shows in the next look.
    seen = now;
    loadedOnce = true;
    std::lock_guard<std::mutex> c(current);
    entries = std::move(fresh);
    byName = std::move(names);
    exists = now.exists;
    cutShort = file.cutShort;
    return true;
}

std::shared_ptr<const std::vector<TWdEntry>> TTargetList::Entries() const
{
    std::lock_guard<std::mutex> c(current);
    return entries;
}

bool TTargetList::FileExists() const
{
    std::lock_guard<std::mutex> c(current);
    return exists;
}

std::string TTargetList::CutShort() const
{
    std::lock_guard<std::mutex> c(current);
    return cutShort;
}

TTargetList::TFind TTargetList::Find(const std::string& name, TWdEntry& entry) const
{
    std::shared_ptr<const std::vector<TWdEntry>> list;
    std::shared_ptr<const std::unordered_map<std::string, long>> names;
    {
        std::lock_guard<std::mutex> c(current);
        list = entries;
        names = byName;
    }
    const auto found = names->find(name);
    if (found == names->end())
        return TFind::Unknown;
    if (found->second < 0)
        return TFind::Ambiguous;
    entry = (*list)[static_cast<size_t>(found->second)];
    return TFind::Found;
}
