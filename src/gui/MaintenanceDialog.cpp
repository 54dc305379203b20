/*
 * Turns the operator's choice into an end time in Unix milliseconds and a trimmed reason.
 * EndUnixMs either adds a fixed duration to the caller's time or passes the picked clock time to
 * NextTimeOfDay, which resolves it in local time. Changing the picker also selects its radio
 * button, because the picker counts only while that button is set.
 */
#include "MaintenanceDialog.h"

#include <ctime>

#include <wx/datetime.h>

#include "platform/System.h"

TMaintenanceDlg::TMaintenanceDlg(wxWindow* parent, size_t count, const wxString& first)
    : TMaintenanceDialog(parent)
{
    // A name is shown as it is: an "&" in it is no mnemonic.
    MaintenanceWhatText->SetLabelText(count == 1 ? wxString::Format(_("Stop the resets of %s for:"), first)
                                                 : wxString::Format(_("Stop the resets of %zu watchdogs for:"), count));
    // The time of day starts an hour ahead, on the minute.
    wxDateTime ahead = wxDateTime::Now() + wxTimeSpan::Hour();
    ahead.SetSecond(0);
    UntilPicker->SetValue(ahead);
    GetSizer()->SetSizeHints(this);
    ReasonTC->SetFocus();
}

void TMaintenanceDlg::UntilPickerOnChanged(wxDateEvent& event)
{
    UntilRB->SetValue(true);  // a time chosen is the choice
    event.Skip();
}

int64_t TMaintenanceDlg::NextTimeOfDay(int hour, int minute, int64_t nowUnixMs)
{
    const time_t now = static_cast<time_t>(nowUnixMs / 1000);
    std::tm t{};
    platform::LocalTime(now, t);
    for (int day = 0; day < 2; ++day) {
        struct tm at = t;
        at.tm_mday += day;
        at.tm_hour = hour;
        at.tm_min = minute;
        at.tm_sec = 0;
        // Daylight saving may differ between today and tomorrow, so mktime works it out for each
        // date. It also normalises day 32 into the next month.
        at.tm_isdst = -1;
        const time_t when = mktime(&at);
        // Strictly later: at 23:30, a choice of 00:15 fails for today and matches tomorrow.
        if (when != static_cast<time_t>(-1) && static_cast<int64_t>(when) * 1000 > nowUnixMs)
            return static_cast<int64_t>(when) * 1000;
    }
    return nowUnixMs + 24 * 3600 * 1000;
}

int64_t TMaintenanceDlg::EndUnixMs(int64_t nowUnixMs) const
{
    if (UntilRB->GetValue()) {
        int hour = 0;
        int minute = 0;
        int second = 0;
        UntilPicker->GetTime(&hour, &minute, &second);
        return NextTimeOfDay(hour, minute, nowUnixMs);
    }
    // One hour is the fallback when none of the other three durations is set.
    const int minutes = For30mRB->GetValue() ? 30 : For2hRB->GetValue() ? 120 : For4hRB->GetValue() ? 240 : 60;
    return nowUnixMs + int64_t{minutes} * 60000;
}

std::string TMaintenanceDlg::Reason() const
{
    return std::string(ReasonTC->GetValue().Strip(wxString::both).utf8_str());
}

void TMaintenanceDlg::Choose(int minutes)
{
    wxRadioButton* button = minutes == 30 ? For30mRB : minutes == 120 ? For2hRB : minutes == 240 ? For4hRB : For1hRB;
    button->SetValue(true);
}

void TMaintenanceDlg::ChooseUntil(int hour, int minute)
{
    UntilPicker->SetTime(hour, minute, 0);
    // Sent by hand so that UntilPickerOnChanged runs and selects the until choice.
    wxDateEvent changed(UntilPicker, UntilPicker->GetValue(), wxEVT_TIME_CHANGED);
    UntilPicker->ProcessWindowEvent(changed);
}
