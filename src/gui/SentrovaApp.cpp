// Program entry: creates and shows the one main window.
#include <wx/app.h>
#include <wx/iconbndl.h>

#include "GUIFrame.h"
#include "Journal.h"
#include "SentrovaMain.h"

#include "aaaa.xpm"

// Publishes the frame in MainFrame and gives it its icons before showing it.
class SentrovaApp : public wxApp {
public:
    bool OnInit() override;
};

wxIMPLEMENT_APP(SentrovaApp);

bool SentrovaApp::OnInit()
{
    SetJournalSource("sentrova");
    SentrovaFrame* frame = new SentrovaFrame(nullptr);
    MainFrame = frame;
    wxIconBundle icons;
    icons.AddIcon(wxIcon(aaaa_32_xpm));
    icons.AddIcon(wxIcon(aaaa_16_xpm));
    frame->SetIcons(icons);
    frame->Show();
    // "--overview": straight to the Overview, as its menu entry opens it
    // (the Start-menu entry on Windows).
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == "--overview") {
            wxCommandEvent open(wxEVT_MENU, idOverviewMI);
            wxPostEvent(frame, open);
        }
    }
    return true;
}
