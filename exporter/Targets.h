// The watchdogs a scrape may name: the list of the settings file, read again
// whenever the file has changed (looked at on every request; never written).
#ifndef SENTROVA_EXPORTER_TARGETS_H
#define SENTROVA_EXPORTER_TARGETS_H

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "WdTarget.h"

class TTargetList {
public:
    explicit TTargetList(std::string settingsPath);

    // Reads the file again when it was replaced, changed, removed or created
    // since the last look. True when it did.
    bool Refresh();

    std::shared_ptr<const std::vector<TWdEntry>> Entries() const;

    enum class TFind { Found, Unknown, Ambiguous };
    // Exact, byte-for-byte match of the name. Two entries of one name are
    // ambiguous: probing either could report the wrong device.
    TFind Find(const std::string& name, TWdEntry& entry) const;

    const std::string& Path() const { return path; }
    bool FileExists() const;
    // TWdListFile::cutShort of the list read last: empty when it is whole.
    std::string CutShort() const;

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
    mutable std::mutex current;  // guards `entries`, `byName`, `exists` and `cutShort`
    std::shared_ptr<const std::vector<TWdEntry>> entries;
    // Name -> position in `entries`, or -1 for a name given several times:
    // a probe finds its target without a pass over ten thousand entries.
    std::shared_ptr<const std::unordered_map<std::string, long>> byName;
    bool exists = false;
    std::string cutShort;
};

#endif
