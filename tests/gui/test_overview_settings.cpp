// What the Overview keeps in the settings file: its place, its columns, the
// History view's range, written into the file as it is now.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Config.h"
#include "OverviewSettings.h"
#include "SettingsText.h"
#include "TempFiles.h"
#include "WatchdogClass.h"

namespace {

class OverviewSettingsFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(scratch.Path().empty());
        exe = scratch.Path() + "/client.exe";
        file = exe + "Settings.ini";
        ASSERT_EQ(Watchdogs, nullptr);
        Watchdogs = new TWatchdog;
    }
    void TearDown() override
    {
        delete Watchdogs;
        Watchdogs = nullptr;
    }

    TConfig* Open() { return new TConfig("Settings.ini", wxString::FromUTF8(exe.c_str())); }

    TempDir scratch;
    std::string exe, file;
};

}  // namespace

TEST_F(OverviewSettingsFile, OverviewNotificationsAreStoredOnceSwitchedOffAndGeometryInItsOwnGroup)
{
    std::unique_ptr<TConfig> cfg(Open());
    EXPECT_TRUE(cfg->OverviewNotifications);  // on when missing
    cfg->OverviewNotifications = false;
    ASSERT_TRUE(cfg->Save(dtOptions));
    TOverviewGeometry g;
    g.x = 10;
    g.y = 20;
    g.width = 800;
    g.height = 500;
    g.sash = 300;
    g.columnWidths = {150, 0, 90};
    ASSERT_TRUE(SaveOverviewGeometry(*cfg, g));
    EXPECT_EQ(ReadAll(file), "[Options]\n"
                             "PeriodicWDInfoRequest=0\n"
                             "PeriodicWDInfoRequestTimer=10\n"
                             "ConnectDelay=100\n"
                             "OverviewNotifications=0\n"
                             "[Overview]\n"
                             "X=10\nY=20\nWidth=800\nHeight=500\nSash=300\n"
                             "Columns=150,0,90\n");
    cfg.reset();

    cfg.reset(Open());
    EXPECT_FALSE(cfg->OverviewNotifications);
    const TOverviewGeometry back = LoadOverviewGeometry(*cfg);
    EXPECT_EQ(back.width, 800);
    EXPECT_EQ(back.sash, 300);
    EXPECT_EQ(back.columnWidths, (std::vector<int>{150, 0, 90}));
    // Once stored, switching back on is stored too.
    cfg->OverviewNotifications = true;
    ASSERT_TRUE(cfg->Save(dtOptions));
    EXPECT_NE(ReadAll(file).find("OverviewNotifications=1\n"), std::string::npos);

    // Implausible hand-edited values are not used.
    WriteAll(file, "[Overview]\nWidth=5\nHeight=abc\nX=99999\nColumns=100,x,50\n");
    cfg.reset(Open());
    const TOverviewGeometry bad = LoadOverviewGeometry(*cfg);
    EXPECT_EQ(bad.width, 0);
    EXPECT_EQ(bad.height, 0);
    EXPECT_EQ(bad.x, -1);
    EXPECT_TRUE(bad.columnWidths.empty());
}

// The Overview's place is written into the file as it is now, keeping the
// outside change, which stays unseen for the next checked save.
TEST_F(OverviewSettingsFile, GeometryIsMergedIntoAChangedFile)
{
    std::unique_ptr<TConfig> cfg(Open());
    WriteAll(file, SettingsText{{"Outside", "10.0.0.1", 80}}.Text());
    TOverviewGeometry g;
    g.width = 900;
    ASSERT_TRUE(SaveOverviewGeometry(*cfg, g));
    const std::string text = ReadAll(file);
    EXPECT_EQ(text.rfind("[Watchdogs]\nCount=1\n[Watchdog0]\nName=Outside\n", 0), 0u) << text;
    EXPECT_NE(text.find("[Overview]\nX=-1\nY=-1\nWidth=900\n"), std::string::npos) << text;
    EXPECT_EQ(cfg->SaveChecked(dtWatchdogs, false), TSaveResult::FileChanged);

    ASSERT_TRUE(cfg->Reload());
    ASSERT_EQ(Watchdogs->GetCount(), 1u);
    EXPECT_STREQ(Watchdogs->GetName(0), "Outside");
    EXPECT_EQ(LoadOverviewGeometry(*cfg).width, 900);
    EXPECT_EQ(cfg->SaveChecked(dtWatchdogs, false), TSaveResult::Saved);
}

TEST_F(OverviewSettingsFile, HistoryHoursAreKeptWithinTheirRange)
{
    std::unique_ptr<TConfig> cfg(Open());
    EXPECT_EQ(LoadHistoryHours(*cfg, 168), 168);  // unset
    ASSERT_TRUE(SaveHistoryHours(*cfg, 720));
    EXPECT_NE(ReadAll(file).find("[Overview]\nHistoryHours=720\n"), std::string::npos) << ReadAll(file);
    cfg.reset(Open());
    EXPECT_EQ(LoadHistoryHours(*cfg, 168), 720);
    for (const char* stored : {"0", "87841", "-5", "x"}) {
        WriteAll(file, std::string("[Overview]\nHistoryHours=") + stored + "\n");
        cfg.reset(Open());
        EXPECT_EQ(LoadHistoryHours(*cfg, 24), 24) << stored;
    }
}
