// What the Overview keeps in the settings file's "Overview" group: where its
// window was and how its columns were, and the History view's range and
// which watchdogs it shows. Each is
// written into the file as it is now (SaveMerged): the window's place is no
// reason to ask the operator, nor to write over what another program wrote.
#ifndef SENTROVA_OVERVIEWSETTINGS_H
#define SENTROVA_OVERVIEWSETTINGS_H

#include <vector>

class TConfig;

// Zero or negative values: not stored.
struct TOverviewGeometry {
    int x = -1;
    int y = -1;
    int width = 0;
    int height = 0;
    int sash = 0;  // height of the table above the event pane
    std::vector<int> columnWidths;
};

// Implausible stored values are not used (all column widths or none).
TOverviewGeometry LoadOverviewGeometry(const TConfig& config);
bool SaveOverviewGeometry(TConfig& config, const TOverviewGeometry& geometry);

// The History view's range in hours, "Overview/HistoryHours"; `fallback` when
// unset or not a number in 1-87840.
int LoadHistoryHours(const TConfig& config, int fallback);
bool SaveHistoryHours(TConfig& config, int hours);
// Whether it shows every watchdog the journal names, "Overview/HistoryAll";
// false (the list's alone) when unset.
bool LoadHistoryAll(const TConfig& config);
bool SaveHistoryAll(TConfig& config, bool all);

#endif
