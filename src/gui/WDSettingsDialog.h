// The modal dialog that edits the watchdog list: add, copy, change and delete
// entries in memory at once, and write the list to the settings file on Save.
#ifndef SENTROVA_WDSETTINGSDIALOG_H
#define SENTROVA_WDSETTINGSDIALOG_H

#include <cstdint>

#include "GUIFrame.h"
#include "SettingsSave.h"

class WDSSetDlg : public WDSettingsDialog {
public:
    explicit WDSSetDlg(wxWindow* parent);
    ~WDSSetDlg() override;

    // Edit marks: which fields changed since they were last applied.
    enum : uint8_t { NameChanged = 0x01, AddressChanged = 0x02, PortChanged = 0x04 };

protected:
    void WDsListBoxOnSelected(wxListEvent& event) override;
    void NewWDButtonOnClick(wxCommandEvent& event) override;
    void CopyWDButtonOnClick(wxCommandEvent& event) override;
    void DeleteWDButtonOnClick(wxCommandEvent& event) override;
    void WDNameTCOnText(wxCommandEvent& event) override;
    void WDServerAddressTCOnText(wxCommandEvent& event) override;
    void WDServerPortTCOnText(wxCommandEvent& event) override;
    void UpdateWDButtonOnClick(wxCommandEvent& event) override;
    void WDSettingsSaveButtonOnClick(wxCommandEvent& event) override;
    void WDSettingsCloseButtonOnClick(wxCommandEvent& event) override;

    // Tells the operator why the address typed was not taken (too long).
    virtual void ReportRefusedAddress(const wxString& why);
    // Tells the operator the settings file could not be written.
    virtual void ReportSaveFailure(const wxString& path);
    // Asks what to do about a settings file another program changed.
    virtual TChangedFileAnswer AskAboutChangedFile(const wxString& path);
    // The rows again from the list, the fields emptied (after a reload).
    void ShowListAfresh();
    // As many rows as the list has entries, drawn anew.
    void ShowRows();

    long FirstSelectedRow() const;
    // Entry `index` into the fields, as selecting its row does.
    void ShowEntry(uint32_t index);
    void SelectNewEntry(int index);
    void OnCloseWindow(wxCloseEvent& event);
    // What the question on closing adds when the fields differ from the entry.
    wxString UnappliedEditsText() const;

    uint32_t SelectedWD;  // list index of the entry last shown in the fields
    uint8_t EditMarks;
    // Set when the entry shown in the fields was deleted: Update then writes
    // nothing until a row is selected again.
    bool ShownEntryGone;
};

#endif
