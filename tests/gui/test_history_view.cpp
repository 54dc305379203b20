// The Overview's History view over a journal written beforehand: the list's
// resets per day (or every watchdog's the journal names), a click on a bar
// selecting the watchdogs that reset then, the time line of the selected one
// with its marks' texts, the keyboard's way through them, where the journal
// begins, the picture, its colours under the theme, and the range and the
// choice of watchdogs remembered in the settings file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <memory>
#include <string>
#include <vector>

#include <wx/image.h>
#include <wx/settings.h>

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

wxColour Pixel(const wxImage& image, wxPoint at)
{
    return wxColour(image.GetRed(at.x, at.y), image.GetGreen(at.x, at.y), image.GetBlue(at.x, at.y));
}

void Key(THistoryView* view, int code)
{
    wxKeyEvent e(wxEVT_KEY_DOWN);
    e.m_keyCode = code;
    e.SetEventObject(view->Canvas());
    view->Canvas()->GetEventHandler()->ProcessEvent(e);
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
            << Line(days[3] + 3 * hour, "Rack B", addressB, DEVICE_RESET_EVENT, "Reset log entry 5: counter 5", 4, 5)
            // Not in the list: a second "Rack A" elsewhere, and one long gone.
            << Line(days[5] + 14 * hour, "Rack A", "10.9.9.9:2000", "resets_rose", "Resets rose from 0 to 5", 0, 5)
            << Line(days[5] + 15 * hour, "Gone", "10.9.9.8:2000", "contact_lost", "Contact lost: refused");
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

    // At `size`, or at the window's own when it is the default.
    void OpenOverview(wxSize size = wxSize(1200, 800))
    {
        window = new OverviewProbe(frame, *frame);
        if (size != wxDefaultSize)
            window->SetSize(size);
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

// A time line fits at the window's own size, and the pane says truly how
// many more a taller one would show.
TEST_F(HistoryViewTest, AtTheDefaultSizeATimeLineFits)
{
    WriteAll(dir.Path() + "/sentrovaSettings.ini", SettingsText()
                                                       .Watchdog("Rack A", "127.0.0.1", portA.Port())
                                                       .Watchdog("Rack B", "127.0.0.1", portB.Port()));
    frame = new TestFrame(nullptr, dir.Path() + "/sentrova");
    MainFrame = frame;
    frame->Show();
    ASSERT_NO_FATAL_FAILURE(OpenOverview(wxDefaultSize));
    window->SelectForHistory({addressA, addressB});
    view->SelectionChanged();
    ASSERT_TRUE(PumpUntil([this] { return view->TimeLinesShown() > 0; })) << view->Canvas()->GetClientSize().y;
    EXPECT_GE(view->MarkCentre(addressA, 0).x, 0);
}

// The list's watchdogs by default, told apart from a namesake elsewhere by
// address when the journal's every one is shown; the choice is remembered.
TEST_F(HistoryViewTest, TheListsWatchdogsOrEveryOneTheJournalNames)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    const struct {
        bool all;
        size_t watchdogs;
        uint64_t yesterday;
        const char* note;
        std::vector<std::string> named;  // in the hover text of yesterday's bar
    } cases[] = {
        {false, 2, 3, "2 watchdogs in the list", {"Rack A: 2", "Rack B: 1"}},
        {true, 4, 8, "4 watchdogs in the journal",
         {"Rack A (10.9.9.9:2000): 5", "Rack A (" + addressA + "): 2", "Rack B: 1"}},
    };
    for (const auto& c : cases) {
        view->SetAllWatchdogs(c.all);
        ASSERT_TRUE(PumpUntil([&] { return !view->Reading() && view->Shown()->watchdogs.size() == c.watchdogs; }))
            << c.all;
        EXPECT_EQ(view->Shown()->PeriodResets()[5], c.yesterday) << c.all;
        EXPECT_NE(view->NoteText().Find(c.note), wxNOT_FOUND) << view->NoteText();
        ASSERT_TRUE(PumpUntil([this] { return view->BarCentre(5).x >= 0; }));
        const wxString hover = view->HoverText(view->BarCentre(5));
        for (const std::string& n : c.named)
            EXPECT_NE(hover.Find(wxString::FromUTF8(n)), wxNOT_FOUND) << hover;
    }
    TOverviewDlg::CloseOverview();
    ASSERT_TRUE(PumpUntil([] { return TOverviewDlg::Instance() == nullptr; }));
    EXPECT_NE(ReadAll(dir.Path() + "/sentrovaSettings.ini").find("HistoryAll=1"), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(OpenOverview());
    EXPECT_TRUE(view->AllWatchdogs());
    EXPECT_EQ(view->Shown()->watchdogs.size(), 4u);
}

// The journal's first event of a watcher is two days ago at noon (the
// device's log reaches further): the header says so, and the days before
// are shaded and say whence their bars come.
TEST_F(HistoryViewTest, TheHeaderAndTheBarsSayWhereTheJournalBegins)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    const int64_t begins = days[4] + 12 * 3600000;
    EXPECT_NE(view->NoteText().Find(wxString::FromUTF8("the journal begins " + LocalTimeText(begins))), wxNOT_FOUND)
        << view->NoteText();
    EXPECT_NE(view->HoverText(view->BarCentre(3)).Find("Before the journal"), wxNOT_FOUND) << "the device's log alone";
    EXPECT_NE(view->HoverText(view->BarCentre(4)).Find("Before the journal"), wxNOT_FOUND) << "its morning";
    EXPECT_EQ(view->HoverText(view->BarCentre(5)).Find("Before the journal"), wxNOT_FOUND);

    wxString error;
    ASSERT_TRUE(view->SavePicture(dir.Path() + "/history.png", error)) << error;
    wxImage image;
    ASSERT_TRUE(image.LoadFile(dir.Path() + "/history.png", wxBITMAP_TYPE_PNG));
    const THistoryView::TLook look = THistoryView::SystemLook();
    const wxPoint before = view->BarCentre(1);
    const wxPoint after = view->BarCentre(6);
    EXPECT_EQ(Pixel(image, before), look.beforeJournal);
    EXPECT_EQ(Pixel(image, after), look.background);
}

// 1 h in 5 minutes and 6 h in 15, a reset 20 minutes ago in both.
TEST_F(HistoryViewTest, TheShortRangesAreInMinutes)
{
    std::ofstream(dir.Path() + "/state/sentrova/" + JOURNAL_FILE_NAME, std::ios::app)
        << Line(NowMs() - 20 * 60000, "Rack B", addressB, "resets_rose", "Resets rose from 1 to 2", 1, 2);
    ASSERT_NO_FATAL_FAILURE(Open());
    const struct {
        int hours;
        size_t periods;
        const char* title;
    } cases[] = {{1, 12, "5 minutes"}, {6, 24, "15 minutes"}};
    for (const auto& c : cases) {
        view->SetRangeHours(c.hours);
        ASSERT_TRUE(PumpUntil([&] { return !view->Reading() && view->Shown()->Periods() == c.periods; })) << c.hours;
        const std::vector<uint64_t> resets = view->Shown()->PeriodResets();
        EXPECT_EQ(std::accumulate(resets.begin(), resets.end(), uint64_t{0}), 1u) << c.hours;
        EXPECT_EQ(view->Shown()->bounds[1] - view->Shown()->bounds[0], (c.hours == 1 ? 5 : 15) * 60000) << c.title;
        EXPECT_NE(view->NoteText().Find(wxString::Format("in %d h", c.hours)), wxNOT_FOUND) << view->NoteText();
    }
}

// The arrows walk the bars and the time lines, Enter does what a click does,
// and what is chosen tells what hovering tells.
TEST_F(HistoryViewTest, TheKeyboardWalksTheBarsAndTheTimeLines)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    EXPECT_TRUE(view->Canvas()->AcceptsFocusFromKeyboard());
    const wxString twoDaysAgo = wxString::FromUTF8(LocalDateText(days[4]));
    const struct {
        int key;
        wxString shows;
    } steps[] = {
        {WXK_END, wxString::FromUTF8(LocalDateText(days[6]))},
        {WXK_HOME, wxString::FromUTF8(LocalDateText(days[0]))},
        {WXK_RIGHT, wxString::FromUTF8(LocalDateText(days[1]))},
        {WXK_RIGHT, wxString::FromUTF8(LocalDateText(days[2]))},
        {WXK_RIGHT, wxString::FromUTF8(LocalDateText(days[3]))},
        {WXK_RIGHT, twoDaysAgo + ": 2 resets"},
        {WXK_LEFT, "Rack B: 1"},
        {WXK_RIGHT, "Rack A: 2"},
        {WXK_DOWN, "Rack A: 2"},  // no time line yet: the choice stays
        {WXK_RETURN, "Rack A: 2"},  // selects Rack A, whose time line appears
        {WXK_DOWN, "Resets rose from 0 to 2"},
        {WXK_RIGHT, "No contact"},
        {WXK_RIGHT, "Resets rose from 2 to 3"},
        {WXK_UP, "3 resets"},  // the bar of the same day
    };
    for (const auto& step : steps) {
        Key(view, step.key);
        if (step.key == WXK_RETURN) {
            EXPECT_EQ(window->HistorySelection(), (std::vector<std::string>{addressA}));
            ASSERT_TRUE(PumpUntil([this] { return view->TimeLinesShown() == 1; }));
        }
        EXPECT_NE(view->KeyText().Find(step.shows), wxNOT_FOUND) << step.key << ": " << view->KeyText();
    }
}

// The chart's background, text and grid are the theme's (the suite runs
// again under a dark one), and the states stand out from it.
TEST_F(HistoryViewTest, TheColoursAreTheThemesAndTheStatesStandOut)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    const THistoryView::TLook look = THistoryView::SystemLook();
    const wxColour window = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
    const char* theme = getenv("GTK_THEME");
    const bool dark = theme != nullptr && std::string(theme).find(":dark") != std::string::npos;
    EXPECT_LT(THistoryView::Contrast(window, dark ? *wxBLACK : *wxWHITE), 2.0) << "the theme is not in effect";
    EXPECT_EQ(look.background, window);
    EXPECT_GE(THistoryView::Contrast(look.text, look.background), 4.5);
    EXPECT_GT(THistoryView::Contrast(look.grid, look.background), 1.05);
    EXPECT_LT(THistoryView::Contrast(look.grid, look.background), THistoryView::Contrast(look.dim, look.background));

    const struct {
        const char* what;
        wxColour colour;
        double least;
    } states[] = {
        {"bar", look.bar, THistoryView::MIN_CONTRAST},
        {"reset", look.reset, THistoryView::MIN_CONTRAST},
        {"no contact", look.noContact, THistoryView::MIN_CONTRAST},
        {"resets stopped", look.resetsStopped, THistoryView::MIN_CONTRAST},
        {"triggers stopped", look.triggersStopped, THistoryView::MIN_CONTRAST},
        {"maintenance", look.maintenance, THistoryView::MIN_SHADE_CONTRAST},
    };
    for (const auto& a : states) {
        EXPECT_GE(THistoryView::Contrast(a.colour, look.background), a.least) << a.what;
        // The time line's states apart from each other (the bars lie elsewhere).
        for (const auto& b : states) {
            if (&a < &b && a.colour != look.bar && b.colour != look.bar) {
                EXPECT_GT(std::abs(a.colour.Red() - b.colour.Red()) + std::abs(a.colour.Green() - b.colour.Green()) +
                              std::abs(a.colour.Blue() - b.colour.Blue()),
                          60)
                    << a.what << " and " << b.what;
            }
        }
    }
    for (const wxColour& p : look.palette)
        EXPECT_GE(THistoryView::Contrast(p, look.background), THistoryView::MIN_CONTRAST) << p.GetAsString();

    // The picture is drawn in them.
    wxString error;
    ASSERT_TRUE(view->SavePicture(dir.Path() + "/history.png", error)) << error;
    wxImage image;
    ASSERT_TRUE(image.LoadFile(dir.Path() + "/history.png", wxBITMAP_TYPE_PNG));
    EXPECT_EQ(Pixel(image, wxPoint(image.GetWidth() - 2, 2)), look.background);
    EXPECT_TRUE(HasColour(image, look.palette[0].Red(), look.palette[0].Green(), look.palette[0].Blue()));
}

}  // namespace
