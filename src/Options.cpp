// The Options window's behaviour: each change goes into the settings object at
// once, so the timer and the link thread see it from their next look.
#include "Options.h"

#include <algorithm>
#include <climits>

#include <wx/msgdlg.h>

#include "Config.h"

namespace {

int ToSpinValue(uint32_t value)
{
    return static_cast<int>(std::min<uint32_t>(value, INT_MAX));
}

}  // namespace

TOptionsDlg::TOptionsDlg(wxWindow* parent) : TOptionsFrame(parent)
{
    // Neither a check box's nor a spin control's SetValue emits an event, so
    // filling the controls does not write anything back.
    if (Config) {
        PeriodicWDInfoRequestCB->SetValue(Config->PeriodicWDInfoRequest);
        TmpReqDelaySpin->SetValue(ToSpinValue(Config->PeriodicWDInfoRequestTimer));
        ConnectionDelaySpin->SetValue(ToSpinValue(Config->ConnectDelay.load()));
        ReconnectCB->SetValue(Config->ReconnectAutomatically);
        NotificationsCB->SetValue(Config->OverviewNotifications);
    }
}

TOptionsDlg::~TOptionsDlg() = default;

void TOptionsDlg::PeriodicWDInfoRequestCBOnClick(wxCommandEvent& event)
{
    if (Config)
        Config->PeriodicWDInfoRequest = PeriodicWDInfoRequestCB->GetValue();
    event.Skip();
}

void TOptionsDlg::TmpReqDelaySpinOnChange(wxSpinEvent& event)
{
    if (Config)
        Config->PeriodicWDInfoRequestTimer = static_cast<uint32_t>(std::max(TmpReqDelaySpin->GetValue(), 0));
    event.Skip();
}

void TOptionsDlg::ConnectionDelaySpinOnSpin(wxSpinEvent& event)
{
    if (Config)
        Config->ConnectDelay = static_cast<uint32_t>(std::max(ConnectionDelaySpin->GetValue(), 0));
    event.Skip();
}

void TOptionsDlg::ReconnectCBOnClick(wxCommandEvent& event)
{
    if (Config)
        Config->ReconnectAutomatically = ReconnectCB->GetValue();
    event.Skip();
}

void TOptionsDlg::NotificationsCBOnClick(wxCommandEvent& event)
{
    if (Config)
        Config->OverviewNotifications = NotificationsCB->GetValue();
    event.Skip();
}

void TOptionsDlg::SaveButtonOnClick(wxCommandEvent& event)
{
    if (Config && !Config->Save(dtOptions))
        ReportSaveFailure(Config->FilePath);
    event.Skip();
}

void TOptionsDlg::CloseButtonOnClick(wxCommandEvent& event)
{
    Destroy();
    event.Skip();
}

void TOptionsDlg::ReportSaveFailure(const wxString& path)
{
    wxMessageBox(wxString::Format(_("The settings file could not be written:\n%s"), path), _("Sentrova"),
                 wxOK | wxICON_ERROR, this);
}
