// The Overview's History view over a journal written beforehand: the fleet's
// resets per day, a click on a bar selecting the watchdogs that reset then,
// the time line of the selected one with its marks' texts, the picture, and
// the range remembered in the settings file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <wx/image.h>

#include "History.h"
#include "LoopbackPorts.h"
#include "MainFrameProbe.h"
#include "Overview.h"
#include "ScopedEnv.h"
#include "SettingsText.h"
#include "TempFiles.h"
#include "WindowTestSupport.h"

namespace {

class OverviewProbe : public TOverviewDlg {
public:
    using TOverviewDlg::TOverviewDlg;
    using TOverviewFrame::OverviewNotebook;
    using TOverviewFrame::WatchdogsList;
};

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string Line(int64_t ms, const std::string& name, const std::string& address, const std::string& kind,
                 const std::string& text, int oldValue = -1, int newValue = -1)
{
    TJournalEntry e;
    e.unixMs = ms;
    e.watchdog = name;
    e.address = address;
    e.kind = kind;
    e.text = text;
    e.hasCounts = oldValue >= 0;
    e.oldValue = static_cast<uint64_t>(std::max(oldValue, 0));
    e.newValue = static_cast<uint64_t>(std::max(newValue, 0));
    return TJournal::ToLine(e) + "\n";
}

bool HasColour(const wxImage& image, unsigned char r, unsigned char g, unsigned char b)
{
    const unsigned char* p = image.GetData();
    for (long i = 0; i < static_cast<long>(image.GetWidth()) * image.GetHeight(); ++i, p += 3)
        if (p[0] == r && p[1] == g && p[2] == b)
            return true;
    return false;
}

class HistoryViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        state = std::make_unique<ScopedEnv>("XDG_STATE_HOME", dir.Path() + "/state");
        addressA = "127.0.0.1:" + std::to_string(portA.Port());
        addressB = "127.0.0.1:" + std::to_string(portB.Port());
        days = LocalDayBounds(NowMs(), 7);
        std::filesystem::create_directories(dir.Path() + "/state/sentrova");
        const int64_t hour = 3600000;
        // Rack A: 2 resets two days ago, 2 a minute apart and an hour
        // without contact yesterday; Rack B: 1 yesterday, and one its own log holds from
        // three days ago.
        std::ofstream(dir.Path() + "/state/sentrova/" + JOURNAL_FILE_NAME, std::ios::app)
            << Line(days[4] + 12 * hour, "Rack A", addressA, "resets_rose", "Resets rose from 0 to 2", 0, 2)
            << Line(days[5] + 8 * hour, "Rack A", addressA, "contact_lost", "Contact lost: refused")
            << Line(days[5] + 9 * hour, "Rack A", addressA, "contact_back", "Contact back")
            << Line(days[5] + 12 * hour, "Rack A", addressA, "resets_rose", "Resets rose from 2 to 3", 2, 3)
            << Line(days[5] + 12 * hour + 60000, "Rack A", addressA, "resets_rose", "Resets rose from 3 to 4", 3, 4)
            << Line(days[5] + 13 * hour, "Rack B", addressB, "resets_rose", "Resets rose from 0 to 1", 0, 1)
            << Line(days[3] + 3 * hour, "Rack B", addressB, DEVICE_RESET_EVENT, "Reset log entry 5: counter 5", 4, 5);
    }

    void TearDown() override
    {
        TOverviewDlg::CloseOverview();
        if (frame != nullptr) {
            frame->Destroy();
            PumpUntil([] { return MainFrame == nullptr && TOverviewDlg::Instance() == nullptr; });
        }
        state.reset();
    }

    // The main window and the Overview over both racks, the History page chosen.
    void Open()
    {
        WriteAll(dir.Path() + "/sentrovaSettings.ini", SettingsText()
                                                           .Option("ConnectDelay=2")
                                                           .Option("PeriodicWDInfoRequestTimer=10")
                                                           .Watchdog("Rack A", "127.0.0.1", portA.Port())
                                                           .Watchdog("Rack B", "127.0.0.1", portB.Port()));
        frame = new TestFrame(nullptr, dir.Path() + "/sentrova");
        MainFrame = frame;
        frame->Show();
        ASSERT_TRUE(PumpUntil([&] { return frame->WatchDogCB->GetCount() == 2; }));
        OpenOverview();
    }

    void OpenOverview()
    {
        window = new OverviewProbe(frame, *frame);
        window->SetSize(1200, 800);
        window->Show();
        window->OverviewNotebook->SetSelection(1);
        view = window->History();
        ASSERT_TRUE(PumpUntil([this] { return view->Shown() != nullptr && view->DataPaints() > 0; }));
    }

    TempDir dir;
    std::unique_ptr<ScopedEnv> state;
    RefusingPort portA;
    RefusingPort portB;
    std::string addressA;
    std::string addressB;
    std::vector<int64_t> days;
    TestFrame* frame = nullptr;
    OverviewProbe* window = nullptr;
    THistoryView* view = nullptr;
};

TEST_F(HistoryViewTest, ResetsPerDayABarSelectsAndTheTimeLineTells)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    const THistory* h = view->Shown();
    EXPECT_EQ(h->Periods(), 7u);
    EXPECT_EQ(h->PeriodResets(), (std::vector<uint64_t>{0, 0, 0, 1, 2, 3, 0}));
    EXPECT_TRUE(window->HistorySelection().empty());

    const wxString yesterday = view->HoverText(view->BarCentre(5));
    EXPECT_NE(yesterday.Find("3 resets"), wxNOT_FOUND) << yesterday;
    EXPECT_NE(yesterday.Find("Rack A: 2"), wxNOT_FOUND) << yesterday;
    EXPECT_NE(yesterday.Find("Rack B: 1"), wxNOT_FOUND) << yesterday;
    EXPECT_NE(view->HoverText(view->BarCentre(3)).Find("Rack B: 1"), wxNOT_FOUND) << "the device's own log";

    // Two days ago only Rack A reset: a click there selects it in the table.
    view->ClickAt(view->BarCentre(4));
    EXPECT_EQ(window->HistorySelection(), (std::vector<std::string>{addressA}));
    EXPECT_EQ(window->WatchdogsList->GetSelectedItemCount(), 1);
    ASSERT_TRUE(PumpUntil([this] { return view->MarkCentre(addressA, 1).x >= 0; }));
    const wxString mark = view->HoverText(view->MarkCentre(addressA, 0));
    EXPECT_NE(mark.Find("Resets rose from 0 to 2"), wxNOT_FOUND) << mark;
    EXPECT_NE(mark.Find(wxString::FromUTF8(LocalTimeText(days[4] + 12 * 3600000))), wxNOT_FOUND) << mark;
    EXPECT_NE(mark.Find("2 resets"), wxNOT_FOUND) << "one rise by two";
    EXPECT_LT(view->MarkCentre(addressA, 0).x, view->MarkCentre(addressA, 1).x) << "time runs left to right";
    EXPECT_EQ(view->MarkCentre(addressB, 0).x, -1) << "Rack B is not selected";

    // The picture is what the window shows: the bars in the first colour
    // and the marks in red.
    wxString error;
    ASSERT_TRUE(view->SavePicture(dir.Path() + "/history.png", error)) << error;
    wxImage image;
    ASSERT_TRUE(image.LoadFile(dir.Path() + "/history.png", wxBITMAP_TYPE_PNG));
    EXPECT_EQ(image.GetSize(), view->Canvas()->GetClientSize());
    EXPECT_TRUE(HasColour(image, 70, 120, 180));
    // Two marks a minute apart lie on each other: still one filled mark.
    const wxPoint both = view->MarkCentre(addressA, 1);
    ASSERT_GE(both.x, 0);
    EXPECT_EQ(wxColour(image.GetRed(both.x, both.y + 4), image.GetGreen(both.x, both.y + 4),
                       image.GetBlue(both.x, both.y + 4))
                  .GetAsString(wxC2S_HTML_SYNTAX),
              "#C81E1E");
    EXPECT_FALSE(view->SavePicture(dir.Path() + "/missing/history.png", error));
    EXPECT_NE(error.Find("missing"), wxNOT_FOUND);
}

TEST_F(HistoryViewTest, TheRangeIsRememberedAndReadAgain)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    EXPECT_EQ(view->Hours(), 7 * 24);
    view->SetRangeHours(24);
    ASSERT_TRUE(PumpUntil([this] { return !view->Reading() && view->Shown()->Periods() == 24; }));

    // Stored when the window closes.
    TOverviewDlg::CloseOverview();
    ASSERT_TRUE(PumpUntil([] { return TOverviewDlg::Instance() == nullptr; }));
    const std::string text = ReadAll(dir.Path() + "/sentrovaSettings.ini");
    EXPECT_NE(text.find("HistoryHours=24"), std::string::npos) << text;
    ASSERT_NO_FATAL_FAILURE(OpenOverview());
    EXPECT_EQ(view->Hours(), 24);
    // A second choice before the first is read: the last one is shown.
    view->SetRangeHours(30 * 24);
    view->SetRangeHours(90 * 24);
    ASSERT_TRUE(PumpUntil([this] { return !view->Reading() && view->Shown()->Periods() == 90; }));
    EXPECT_EQ(view->Shown()->PeriodResets().back(), 0u);
    EXPECT_EQ(view->Shown()->PeriodResets()[88], 3u);
}

}  // namespace
