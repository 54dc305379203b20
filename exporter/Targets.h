// The watchdogs a scrape may name: the list of the settings file, read again
// whenever the file has changed (looked at on every request; never written).
#ifndef SENTROVA_EXPORTER_TARGETS_H
#define SENTROVA_EXPORTER_TARGETS_H

#include <memory>
#include <mutex>
#include <string>

#include "WdTarget.h"

class TTargetList {
public:
    explicit TTargetList(std::string settingsPath);

    // Reads the file again when it was replaced, changed, removed or created
    // since the last look. True when it did.
    bool Refresh();

    // The list as last read, for ResolveTarget and the index page; a reload
    // replaces it, so a holder keeps the one it took.
    std::shared_ptr<const TWdListFile> List() const;

    const std::string& Path() const { return path; }

private:
    struct Stamp {
        bool exists = false;
        unsigned long long dev = 0, ino = 0, size = 0;
        long long mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0;
        bool operator==(const Stamp& o) const;
    };
    Stamp Look() const;

    const std::string path;
    std::mutex reloading;       // one reload at a time; guards `seen`
    bool loadedOnce = false;
    Stamp seen;
    mutable std::mutex current;  // guards `list`
    std::shared_ptr<const TWdListFile> list;
};

#endif
