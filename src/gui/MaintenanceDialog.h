// The Overview's Maintenance dialog: 30 min, 1 h, 2 h, 4 h or until a time
// of day, and an optional reason; it answers with the end as a wall-clock time.
#ifndef SENTROVA_MAINTENANCEDIALOG_H
#define SENTROVA_MAINTENANCEDIALOG_H

#include <cstdint>
#include <string>

#include "GUIFrame.h"

class TMaintenanceDlg : public TMaintenanceDialog {
public:
    // For `count` watchdogs, the first of them named `first`.
    TMaintenanceDlg(wxWindow* parent, size_t count, const wxString& first);

    // The planned end for a maintenance that starts at `nowUnixMs`.
    int64_t EndUnixMs(int64_t nowUnixMs) const;
    std::string Reason() const;

    // The next local `hour`:`minute` after `nowUnixMs`: today while it is
    // still ahead, else tomorrow.
    static int64_t NextTimeOfDay(int hour, int minute, int64_t nowUnixMs);

    // For tests: the operator's choices, as the controls' own events.
    void Choose(int minutes);  // 30, 60, 120 or 240
    void ChooseUntil(int hour, int minute);
    void SetReason(const wxString& reason) { ReasonTC->ChangeValue(reason); }

protected:
    void UntilPickerOnChanged(wxDateEvent& event) override;
};

#endif
