// The states' colours: each stands out from the list it is drawn on, on a
// light and on a dark theme (this program runs again under
// GTK_THEME=Adwaita:dark), each is told from the others, and a selected row
// still shows its state's colour.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/settings.h>

#include "MainFrameProbe.h"
#include "Overview.h"
#include "SettingsText.h"
#include "StateColours.h"
#include "TempFiles.h"
#include "WatchdogClass.h"
#include "WindowTestSupport.h"

namespace {

const TWatchHealth kStates[] = {TWatchHealth::Waiting,      TWatchHealth::OK,          TWatchHealth::Stale,
                                TWatchHealth::Unreachable,  TWatchHealth::BadReply,    TWatchHealth::ResetsOff,
                                TWatchHealth::NotTriggered, TWatchHealth::Maintenance, TWatchHealth::MaintenanceOverdue};

bool IsAlarm(TWatchHealth h)
{
    return h == TWatchHealth::Unreachable || h == TWatchHealth::MaintenanceOverdue;
}

// CIE 1976 colour difference in L*a*b* (D65): about 2 is the least an eye
// sees side by side; marks a glance must tell apart need many times that.
double DeltaE(const wxColour& a, const wxColour& b)
{
    auto lab = [](const wxColour& c, double out[3]) {
        auto lin = [](unsigned char v) {
            const double x = v / 255.0;
            return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
        };
        const double r = lin(c.Red()), g = lin(c.Green()), bl = lin(c.Blue());
        const double xyz[3] = {(0.4124 * r + 0.3576 * g + 0.1805 * bl) / 0.95047,
                               0.2126 * r + 0.7152 * g + 0.0722 * bl,
                               (0.0193 * r + 0.1192 * g + 0.9505 * bl) / 1.08883};
        double f[3];
        for (int i = 0; i < 3; ++i)
            f[i] = xyz[i] > 0.008856 ? std::cbrt(xyz[i]) : 7.787 * xyz[i] + 16.0 / 116.0;
        out[0] = 116 * f[1] - 16;
        out[1] = 500 * (f[0] - f[1]);
        out[2] = 200 * (f[1] - f[2]);
    };
    double x[3], y[3];
    lab(a, x);
    lab(b, y);
    return std::sqrt((x[0] - y[0]) * (x[0] - y[0]) + (x[1] - y[1]) * (x[1] - y[1]) + (x[2] - y[2]) * (x[2] - y[2]));
}

std::string Name(const wxColour& c)
{
    return std::string(c.GetAsString(wxC2S_HTML_SYNTAX).utf8_str());
}

// Every state's colour on `background`: 3:1 against it (a mark among others,
// as the accessibility guidelines ask of graphical objects), 4.5:1 for the
// alarm, whose colour is also a row's text; and a distance of at least 20
// between any two states but the two alarms, which share the alarm's red.
void ExpectLegibleAndDistinct(const wxColour& background)
{
    SCOPED_TRACE("on " + Name(background));
    for (TWatchHealth h : kStates) {
        const wxColour c = HealthColour(h, background);
        EXPECT_GE(ContrastRatio(c, background), IsAlarm(h) ? kTextContrast : kMarkContrast)
            << WatchHealthText(h) << " " << Name(c);
    }
    constexpr double kApart = 20;
    for (TWatchHealth a : kStates)
        for (TWatchHealth b : kStates) {
            if (a >= b)
                continue;
            const wxColour ca = HealthColour(a, background), cb = HealthColour(b, background);
            if (IsAlarm(a) && IsAlarm(b))
                EXPECT_EQ(ca, cb);
            else
                EXPECT_GE(DeltaE(ca, cb), kApart) << WatchHealthText(a) << " " << Name(ca) << " and "
                                                   << WatchHealthText(b) << " " << Name(cb);
        }
}

TEST(StateColours, ContrastRatioFollowsTheGuidelinesFormula)
{
    EXPECT_NEAR(ContrastRatio(*wxBLACK, *wxWHITE), 21.0, 1e-9);
    EXPECT_NEAR(ContrastRatio(*wxWHITE, *wxBLACK), 21.0, 1e-9);
    EXPECT_NEAR(ContrastRatio(wxColour(119, 119, 119), *wxWHITE), 4.48, 0.01);
    EXPECT_NEAR(ContrastRatio(wxColour(0, 150, 0), *wxWHITE), 3.92, 0.01);
    EXPECT_NEAR(ContrastRatio(wxColour(45, 45, 45), wxColour(45, 45, 45)), 1.0, 1e-9);
}

TEST(StateColours, EachStandsOutOnLightAndDarkBackgrounds)
{
    // White and black, the dark theme's list, the highlight of what is new.
    for (const wxColour& background :
         {wxColour(255, 255, 255), wxColour(0, 0, 0), wxColour(45, 45, 45), wxColour(255, 205, 140)})
        ExpectLegibleAndDistinct(background);
}

TEST(StateColours, AColourThatStandsOutAlreadyIsKept)
{
    EXPECT_EQ(WithContrast(wxColour(200, 0, 0), *wxWHITE, kMarkContrast), wxColour(200, 0, 0));
    const wxColour lifted = WithContrast(wxColour(200, 0, 0), wxColour(45, 45, 45), kMarkContrast);
    EXPECT_GT(RelativeLuminance(lifted), RelativeLuminance(wxColour(200, 0, 0)));
    EXPECT_GE(ContrastRatio(lifted, wxColour(45, 45, 45)), kMarkContrast);
}

class OverviewColoursProbe : public TOverviewDlg {
public:
    using TOverviewDlg::TOverviewDlg;
    using TOverviewDlg::stateImages;
    using TOverviewFrame::WatchdogsList;
};

class StateColoursWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SettingsText settings;
        settings.Option("PeriodicWDInfoRequest=0").Option("ConnectDelay=2").Watchdog("gone", "127.0.0.1", 9);
        WriteAll(dir.Path() + "/sentrovaSettings.ini", settings.Text());
        frame = new TestFrame(nullptr, dir.Path() + "/sentrova");
        MainFrame = frame;
        frame->Show();
        ASSERT_TRUE(PumpUntil([&] { return frame->WatchDogCB->GetCount() == 1; }));
    }
    void TearDown() override
    {
        TOverviewDlg::CloseOverview();
        frame->Destroy();
        PumpUntil([] { return MainFrame == nullptr && TOverviewDlg::Instance() == nullptr; });
    }

    TempDir dir;
    TestFrame* frame = nullptr;
};

// On the theme this runs under: the list's own background, the swatches
// the window made, and a selected row as the screen shows it.
TEST_F(StateColoursWindowTest, TheThemesListShowsEachStateAndASelectedRowKeepsIt)
{
    const wxColour background = wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX);
    const char* theme = std::getenv("GTK_THEME");
    if (theme != nullptr && std::strstr(theme, ":dark") != nullptr) {
        EXPECT_LT(RelativeLuminance(background), 0.2) << "no dark list under " << theme << ": " << Name(background);
    }
    ExpectLegibleAndDistinct(background);

    auto* window = new OverviewColoursProbe(frame, *frame);
    window->SetPosition(wxPoint(0, 0));
    window->Show();
    window->Raise();
    for (TWatchHealth h : kStates) {
        const wxImage swatch = window->stateImages.GetBitmap(static_cast<int>(h)).ConvertToImage();
        EXPECT_EQ(wxColour(swatch.GetRed(6, 6), swatch.GetGreen(6, 6), swatch.GetBlue(6, 6)),
                  HealthColour(h, background))
            << WatchHealthText(h);
    }

    // Port 9 refuses: Unreachable, selected.
    ASSERT_TRUE(PumpUntil([&] {
        return !window->Rows().empty() && window->Rows()[0].Health() == TWatchHealth::Unreachable;
    }));
    window->WatchdogsList->Select(0);
    window->WatchdogsList->Focus(0);
    const wxColour expected = HealthColour(TWatchHealth::Unreachable, background);
    wxWindow* rows = window->WatchdogsList->RowsWindow();
    auto shown = [&] {
        rows->Refresh();
        rows->Update();
        wxRect r;
        if (!window->WatchdogsList->GetItemRect(0, r))
            return false;
        // The list's own coordinates, below its heading.
        r.SetPosition(window->WatchdogsList->ClientToScreen(r.GetPosition()));
        wxScreenDC screen;
        wxBitmap bitmap(r.GetSize());
        wxMemoryDC to(bitmap);
        to.Blit(0, 0, r.width, r.height, &screen, r.x, r.y);
        to.SelectObject(wxNullBitmap);
        const wxImage image = bitmap.ConvertToImage();
        for (int y = 0; y < image.GetHeight(); ++y)
            for (int x = 0; x < image.GetWidth(); ++x)
                if (wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)) == expected)
                    return true;
        return false;
    };
    EXPECT_TRUE(PumpUntil(shown, std::chrono::seconds(5)))
        << "the selected row shows no " << Name(expected) << " of its state";
    EXPECT_TRUE(window->WatchdogsList->IsSelected(0));
}

}  // namespace
