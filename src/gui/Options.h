// The Options window: the periodic status request, its period, the
// connection delay and reconnecting. Changes go into the settings object at
// once; the file is written only by Save.
#ifndef SENTROVA_OPTIONS_H
#define SENTROVA_OPTIONS_H

#include "GUIFrame.h"
#include "SettingsSave.h"

class TOptionsDlg : public TOptionsFrame {
public:
    explicit TOptionsDlg(wxWindow* parent);
    ~TOptionsDlg() override;

protected:
    void PeriodicWDInfoRequestCBOnClick(wxCommandEvent& event) override;
    void TmpReqDelaySpinOnChange(wxSpinEvent& event) override;
    void ConnectionDelaySpinOnSpin(wxSpinEvent& event) override;
    void ReconnectCBOnClick(wxCommandEvent& event) override;
    void LostAfterSpinOnSpin(wxSpinEvent& event) override;
    void NotificationsCBOnClick(wxCommandEvent& event) override;
    void SaveButtonOnClick(wxCommandEvent& event) override;
    void CloseButtonOnClick(wxCommandEvent& event) override;

    // Tells the operator the settings file could not be written.
    virtual void ReportSaveFailure(const wxString& path);
    // Asks what to do about a settings file another program changed.
    virtual TChangedFileAnswer AskAboutChangedFile(const wxString& path);
    // The controls from Config (after a reload); sends no events.
    void ShowOptions();
};

#endif
