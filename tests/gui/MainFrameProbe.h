// A main window for tests: its controls opened up, and every connection text
// recorded as it is handed over (from whichever thread).
#ifndef SENTROVA_TEST_MAINFRAMEPROBE_H
#define SENTROVA_TEST_MAINFRAMEPROBE_H

#include <mutex>
#include <string>
#include <vector>

#include <wx/control.h>

#include "SentrovaMain.h"

// Overrides the status setter to keep a history of its texts, then passes each one on to the base
// class, so the window still handles it. The using-declarations make inherited members public for
// tests to reach directly. Writers and readers of the history share one mutex.
class TestFrame : public SentrovaFrame {
public:
    using SentrovaFrame::SentrovaFrame;
    using TMainFrame::BeepingCB;
    using TMainFrame::ClearLogButton;
    using TMainFrame::CommPortTC;
    using TMainFrame::ConnectWDButton;
    using TMainFrame::DisconnectButton;
    using TMainFrame::GetInfoStatusText;
    using TMainFrame::GetLogButton;
    using TMainFrame::GetWDInfo;
    using TMainFrame::LastTriggerTimeText;
    using TMainFrame::LogEntriesText;
    using TMainFrame::LogListBox;
    using TMainFrame::MainStatusBar;
    using TMainFrame::ResetNowCB;
    using TMainFrame::ResetsCountText;
    using TMainFrame::ResetTimeSpin;
    using TMainFrame::RunTimeText;
    using TMainFrame::SetSettingsButton;
    using TMainFrame::SetSettingsStatusText;
    using TMainFrame::StartEntrySpin;
    using TMainFrame::StopResetsCB;
    using TMainFrame::TriggersCountText;
    using TMainFrame::TriggerTimeSpin;
    using TMainFrame::WatchDogCB;
    using TMainFrame::WDAddressText;

    void SetConnectionStatus(const wxString& text) override
    {
        {
            // The inner block frees the mutex before the base call: it is not recursive, so a
            // nested call back into this class would deadlock.
            std::lock_guard<std::mutex> g(lock);
            connectionTexts.push_back(std::string(text.utf8_str()));
        }
        SentrovaFrame::SetConnectionStatus(text);
    }
    // Returns a copy made under the lock, so a caller can loop over it while other threads append.
    std::vector<std::string> ConnectionTexts()
    {
        std::lock_guard<std::mutex> g(lock);
        return connectionTexts;
    }

private:
    std::mutex lock;
    std::vector<std::string> connectionTexts;
};

// Gives the label as UTF-8 without mnemonic marks: "&Save" becomes "Save", and "&&" becomes "&".
inline std::string Label(wxWindow* control)
{
    return std::string(wxControl::RemoveMnemonics(control->GetLabel()).utf8_str());
}

#endif
