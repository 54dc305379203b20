// The Options window's behaviour: each change goes into the settings object at
// once, so the timer and the link thread see it from their next look.
#include "WindowKeys.h"
#include "Options.h"

#include <algorithm>
#include <climits>

#include <wx/msgdlg.h>

#include "Config.h"

namespace {

int ToSpinValue(uint32_t value)
{
    // Capped while still unsigned: 4294967295 becomes 2147483647, where a plain cast would give
    // -1.
    return static_cast<int>(std::min<uint32_t>(value, INT_MAX));
}

}  // namespace

TOptionsDlg::TOptionsDlg(wxWindow* parent) : TOptionsFrame(parent)
{
    CloseOnEscapeOrCtrlW(this);
    ShowOptions();
}

// Without a Config the controls keep what they have, and the handlers below store nothing.
void TOptionsDlg::ShowOptions()
{
    // Neither a check box's nor a spin control's SetValue emits an event, so
    // filling the controls does not write anything back.
    if (Config) {
        PeriodicWDInfoRequestCB->SetValue(Config->PeriodicWDInfoRequest);
        TmpReqDelaySpin->SetValue(ToSpinValue(Config->PeriodicWDInfoRequestTimer));
        ConnectionDelaySpin->SetValue(ToSpinValue(Config->ConnectDelay.load()));
        ReconnectCB->SetValue(Config->ReconnectAutomatically);
        NotificationsCB->SetValue(Config->OverviewNotifications);
        LostAfterSpin->SetValue(ToSpinValue(Config->LostAfter));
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
    // The control gives a signed int; raised to 0 first, since -1 cast to unsigned would become
    // 4294967295.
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

void TOptionsDlg::LostAfterSpinOnSpin(wxSpinEvent& event)
{
    // Kept within 1 to 100 whatever the control delivers: 0 is stored as 1, 250 as 100.
    if (Config)
        Config->LostAfter = static_cast<uint32_t>(std::clamp(LostAfterSpin->GetValue(), 1, 100));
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
    if (Config) {
        // Copied before the save, so the question and the failure message name the same file even
        // if the settings change meanwhile.
        const wxString path = Config->FilePath;
        switch (SaveFromWindow(dtOptions, [&] { return AskAboutChangedFile(path); })) {
        case TWindowSaveResult::Failed:
            ReportSaveFailure(path);
            break;
        case TWindowSaveResult::Reloaded:
            // Config may now hold other values than the controls show, so they are filled again.
            // After Saved or Cancelled they are left alone.
            ShowOptions();
            break;
        case TWindowSaveResult::Saved:
        case TWindowSaveResult::Cancelled:
            break;
        }
    }
    event.Skip();
}

void TOptionsDlg::CloseButtonOnClick(wxCommandEvent& event)
{
    // Closing writes no file, but edits already made stay in Config. Destroy defers deleting a
    // top-level window, so this object still exists for the Skip below.
    Destroy();
    event.Skip();
}

void TOptionsDlg::ReportSaveFailure(const wxString& path)
{
    wxMessageBox(SaveFailureText(path), _("Sentrova"), wxOK | wxICON_ERROR, this);
}

TChangedFileAnswer TOptionsDlg::AskAboutChangedFile(const wxString& path)
{
    // The leading :: picks the free function; unqualified, the name would find this one-argument
    // member and the call would not compile.
    return ::AskAboutChangedFile(this, path);
}
