// The Overview window's behaviour.
#include "WindowKeys.h"
#include "Overview.h"

#include "ScreenFit.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <unordered_set>

#include <wx/settings.h>
#include <wx/control.h>
#include <wx/dcmemory.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/notifmsg.h>

#include "Clock.h"
#include "Config.h"
#include "DateTime.h"
#include "DeviceText.h"
#include "MaintenanceDialog.h"
#include "OverviewSettings.h"
#include "StateColours.h"
#include "History.h"
#include "StatusFormat.h"
#include "WatchdogClass.h"
#include "WdTarget.h"
#include "platform/System.h"

TOverviewDlg* TOverviewDlg::instance = nullptr;
TOverviewDlg::TNotifyFn TOverviewDlg::Notify;
TOverviewDlg::TAskCloseFn TOverviewDlg::AskOnClose;

namespace {

constexpr int kTimerMs = 250;
constexpr int64_t kRedrawMs = 1000;         // ages ("3 s ago") move on
constexpr int64_t kChangesRedrawMs = 1000;  // replies and events wait at most this
constexpr int64_t kFitMs = 5000;
constexpr int kCellPad = 12;  // around a cell's text
// More room on the left of a number or an on/off: the toolkit ends a
// right-aligned text 8 px before its column's end and starts a left-aligned
// one at its column's start, so without it "900000 ms" ran into "off".
constexpr int kNumberGap = 12;
constexpr size_t kNotesAtOnce = 3;  // more in one round become one summary

wxString FromUtf8(const std::string& text)
{
    return wxString::FromUTF8(DeviceText(text));  // never lose a name that is not UTF-8
}

wxString Age(int64_t ms)
{
    const int64_t s = std::max<int64_t>(ms, 0) / 1000;
    if (s < 60)
        return wxString::Format(_("%lld s ago"), static_cast<long long>(s));
    if (s < 3600)
        return wxString::Format(_("%lld min ago"), static_cast<long long>(s / 60));
    if (s < 86400)
        return wxString::Format(_("%lld h ago"), static_cast<long long>(s / 3600));
    return wxString::Format(_("%lld d ago"), static_cast<long long>(s / 86400));
}

wxString LocalTime(int64_t unixMs)
{
    const time_t secs = static_cast<time_t>(unixMs / 1000);
    std::tm t{};
    if (!platform::LocalTime(secs, t))
        return wxString();
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &t);
    return wxString(buf);
}

// Worst first when the state column is sorted ascending.
int Severity(TWatchHealth h)
{
    switch (h) {
    case TWatchHealth::Unreachable:
        return 0;
    case TWatchHealth::MaintenanceOverdue:
        return 1;
    case TWatchHealth::BadReply:
        return 2;
    case TWatchHealth::NotTriggered:
        return 3;
    case TWatchHealth::Stale:
        return 4;
    case TWatchHealth::ResetsOff:
        return 5;
    case TWatchHealth::Maintenance:
        return 6;
    case TWatchHealth::Waiting:
        return 7;
    case TWatchHealth::OK:
        return 8;
    }
    return 9;
}

// The health a server's row names, as the server words it; false for a
// state this build does not know.
bool ServerHealth(const TServerRow& r, TWatchHealth& health)
{
    for (int h = 0; h <= static_cast<int>(TWatchHealth::MaintenanceOverdue); ++h)
        if (r.state == WatchHealthText(static_cast<TWatchHealth>(h))) {
            health = static_cast<TWatchHealth>(h);
            return true;
        }
    return false;
}

// Each of `n` items' place in the order `less` gives (of their indexes).
// Equal ones share a place: they keep list order whichever way the column
// is sorted.
template <class TLess>
std::vector<uint32_t> Ranks(size_t n, TLess less)
{
    std::vector<size_t> by(n);
    for (size_t i = 0; i < n; ++i)
        by[i] = i;
    std::sort(by.begin(), by.end(), less);
    std::vector<uint32_t> rank(n);
    for (size_t i = 0; i < n; ++i)
        rank[by[i]] = i > 0 && !less(by[i - 1], by[i]) ? rank[by[i - 1]] : static_cast<uint32_t>(i);
    return rank;
}

// "host:port" (or "[v6]:port") as a host and a port number.
std::pair<std::string, long> HostAndPort(const std::string& address)
{
    const size_t colon = address.rfind(':');
    if (colon == std::string::npos || address.find(']', colon) != std::string::npos)
        return {address, 0};
    return {address.substr(0, colon), std::strtol(address.c_str() + colon + 1, nullptr, 10)};
}

wxString EventText(const TJournalEntry& e, long column)
{
    switch (column) {
    case oeTime:
        return LocalTime(e.unixMs);
    case oeWatchdog:
        // A HOST:PORT watched without a name is named by its address.
        return FromUtf8(e.watchdog.empty() ? e.address : e.watchdog);
    default:
        return FromUtf8(e.text);
    }
}

// The width of the widest of `texts` in the list's font. Measuring a text
// costs far more than making it, and a thousand rows are fitted now and then
// on the GUI thread: only the longest few (by characters) are measured.
int WidestText(const wxListCtrl* list, std::vector<wxString>& texts)
{
    constexpr size_t kMeasured = 12;
    // The longest texts, by characters, first (only those are ordered: ten
    // thousand rows are not sorted for a dozen).
    auto longer = [](const wxString& a, const wxString& b) {
        return a.length() != b.length() ? a.length() > b.length() : a < b;
    };
    std::vector<wxString> longest;
    for (wxString& text : texts) {
        if (text.empty() || (longest.size() == kMeasured && !longer(text, longest.back())))
            continue;
        if (std::find(longest.begin(), longest.end(), text) != longest.end())
            continue;
        longest.insert(std::upper_bound(longest.begin(), longest.end(), text, longer), std::move(text));
        if (longest.size() > kMeasured)
            longest.pop_back();
    }
    int widest = 0;
    for (const wxString& text : longest)
        widest = std::max(widest, list->GetTextExtent(text).x);
    return widest;
}

int HeadingWidth(const wxListCtrl* list, int column)
{
    constexpr int kHeadingPad = 22;  // room for the sort arrow too
    wxListItem item;
    item.SetMask(wxLIST_MASK_TEXT);
    list->GetColumn(column, item);
    return list->GetTextExtent(item.GetText()).x + kHeadingPad;
}

wxBitmap Swatch(const wxColour& colour)
{
    wxBitmap bitmap(12, 12);
    wxMemoryDC dc(bitmap);
    // On the list's own background, outlined in its text colour: on a dark
    // theme too.
    dc.SetBackground(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX)));
    dc.Clear();
    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOXTEXT)));
    dc.SetBrush(wxBrush(colour));
    dc.DrawRectangle(1, 1, 10, 10);
    dc.SelectObject(wxNullBitmap);
    return bitmap;
}

// `text` with the first letter or digit no other item of its menu has taken
// as its mnemonic; what the item shows stays the same.
wxString WithFreeMnemonic(const wxString& text, wxString& taken)
{
    for (size_t i = 0; i < text.length(); ++i) {
        const wxUniChar c = wxTolower(text[i]);
        if (!wxIsalnum(text[i]) || taken.Find(c) != wxNOT_FOUND)
            continue;
        taken += c;
        return wxControl::EscapeMnemonics(text.Left(i)) + "&" + wxControl::EscapeMnemonics(text.Mid(i));
    }
    return wxControl::EscapeMnemonics(text);
}

}  // namespace

// ---- Opening and closing ---------------------------------------------------------

TOverviewDlg* TOverviewDlg::ShowOverview(wxWindow* parent, TOverviewHost& host)
{
    if (instance == nullptr) {
        auto* window = new TOverviewDlg(parent, host);
        window->Show();
    } else {
        if (instance->IsIconized())
            instance->Iconize(false);
        instance->Raise();
    }
    return instance;
}

void TOverviewDlg::CloseOverview()
{
    if (instance != nullptr) {
        instance->SaveGeometry();
        instance->Destroy();
    }
}

TOverviewDlg::TOverviewDlg(wxWindow* parent, TOverviewHost& host)
    : TOverviewFrame(parent),
      host(host),
      timer(this),
      stateImages(12, 12, false)
{
    instance = this;
    SetUpLists();
    FillPaneFromJournal();
    // The rows are drawn, and the mouse is seen, by the list's inner window.
    WatchdogsList->RowsWindow()->Bind(wxEVT_MOTION, &TOverviewDlg::OnListMotion, this);

    fittedWidths.assign(ocCount, 0);
    operatorWidths.assign(ocCount, false);
    // The pane's last column takes the width the others leave, so no empty
    // column shows after it.
    EventsList->Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        e.Skip();
        CallAfter([this] {
            if (!shutDown)
                FitPaneColumns();
        });
    });
    AddHistoryPage();

    // View > Server…: attach to a sentrova-server, or detach.
    auto* bar = new wxMenuBar();
    auto* view = new wxMenu();
    const int serverId = wxWindow::NewControlId();
    view->Append(serverId, wxString::FromUTF8("&Server\u2026"), _("Show a sentrova-server's fleet instead of polling the devices"));
    const int detachId = wxWindow::NewControlId();
    detachItem = view->Append(detachId, _("&Detach"), _("Back to polling the devices"));
    detachItem->Enable(false);
    bar->Append(view, _("&View"));
    SetMenuBar(bar);
    Bind(wxEVT_MENU, &TOverviewDlg::ServerMIOnClick, this, serverId);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { DetachServer(); }, detachId);

    ApplyGeometry();
    CloseOnEscapeOrCtrlW(this);
    Bind(wxEVT_CHAR_HOOK, &TOverviewDlg::OnMenuKey, this);
    Bind(wxEVT_TIMER, &TOverviewDlg::OnTimer, this, timer.GetId());
    Tick();
    timer.Start(kTimerMs);
}

// The rows' texts, icons and looks, and the event pane's texts, drawn on demand.
void TOverviewDlg::SetUpLists()
{
    // The states' colours as they show on this theme's list.
    const wxColour listBackground = wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX);
    for (TWatchHealth h : {TWatchHealth::Waiting, TWatchHealth::OK, TWatchHealth::Stale, TWatchHealth::Unreachable,
                           TWatchHealth::BadReply, TWatchHealth::ResetsOff, TWatchHealth::NotTriggered,
                           TWatchHealth::Maintenance, TWatchHealth::MaintenanceOverdue})
        stateImages.Add(Swatch(HealthColour(h, listBackground)));
    WatchdogsList->SetImageList(&stateImages, wxIMAGE_LIST_SMALL);
    highlight.SetBackgroundColour(wxColour(255, 205, 140));
    highlight.SetTextColour(*wxBLACK);

    WatchdogsList->ItemText = [this](long line, long column) {
        if (server)
            return ServerCellText(line, column);
        const Row* row = RowAtLine(line);
        return row != nullptr ? CellText(*row, column) : wxString();
    };
    WatchdogsList->ItemColumnImage = [this](long line, long column) {
        if (server) {
            const TServerRow* r = ServerRowAtLine(line);
            TWatchHealth health = TWatchHealth::Waiting;
            return r != nullptr && column == ocState && ServerHealth(*r, health) ? static_cast<int>(health) : -1;
        }
        const Row* row = RowAtLine(line);
        return row != nullptr && column == ocState ? static_cast<int>(row->Health()) : -1;
    };
    // An overdue maintenance reads in the alarm colour, on the highlight too.
    overdueLook.SetTextColour(HealthColour(TWatchHealth::MaintenanceOverdue, listBackground));
    overdueHighlight = highlight;
    oldLook.SetTextColour(wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));
    overdueHighlight.SetTextColour(HealthColour(TWatchHealth::MaintenanceOverdue, highlight.GetBackgroundColour()));
    WatchdogsList->ItemAttr = [this](long line) -> wxItemAttr* {
        if (server) {
            const TServerRow* r = ServerRowAtLine(line);
            return r != nullptr && r->state == WatchHealthText(TWatchHealth::MaintenanceOverdue) ? &overdueLook : nullptr;
        }
        const Row* row = RowAtLine(line);
        if (row == nullptr)
            return nullptr;
        if (row->Health() == TWatchHealth::MaintenanceOverdue)
            return row->State().Unacknowledged() ? &overdueHighlight : &overdueLook;
        if (row->State().Unacknowledged())
            return &highlight;
        // No valid reply of late: the values shown are old, and look it.
        const bool old = row->Health() == TWatchHealth::Unreachable || row->Health() == TWatchHealth::Stale ||
                         row->Health() == TWatchHealth::BadReply;
        return old ? &oldLook : nullptr;
    };
    EventsList->ItemText = [this](long line, long column) {
        if (line < 0 || static_cast<size_t>(line) >= paneEvents.size())
            return wxString();
        return EventText(paneEvents[static_cast<size_t>(line)], column);
    };
}

void TOverviewDlg::FillPaneFromJournal()
{
    // What happened before this window opened, newest first by the time it
    // happened, not by where it stands in the file: a reset log fetched today
    // is appended with the days its entries name. Those entries are the
    // device's own history (the History page shows them), not events seen.
    for (TJournalEntry& e : fleet.Journal().ReadLast(PANE_EVENTS_ON_START * 4))
        if (e.kind != "device_reset")
            AddToPane(std::move(e));
    while (paneEvents.size() > PANE_EVENTS_ON_START)
        paneEvents.pop_back();
    paneUnmeasured = paneEvents.size();
}

void TOverviewDlg::AddHistoryPage()
{
    historyView = new THistoryView(OverviewNotebook, *this, fleet.Journal().Path());
    OverviewNotebook->AddPage(historyView, _("History"));
    for (const auto type : {wxEVT_LIST_ITEM_SELECTED, wxEVT_LIST_ITEM_DESELECTED})
        WatchdogsList->Bind(type, [this](wxListEvent& e) {
            e.Skip();
            if (!selectingForHistory)
                historyView->SelectionChanged();
        });
    // The charts need more room than the event list: a short pane grows
    // when the page is chosen, to 460 pixels or two thirds of the window.
    OverviewNotebook->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, [this](wxBookCtrlEvent& e) {
        e.Skip();
        const int height = OverviewSplitter->GetClientSize().y;
        const int wanted = std::min(460, height * 2 / 3);
        if (OverviewNotebook->GetCurrentPage() == historyView && OverviewNotebook->GetSize().y < wanted)
            OverviewSplitter->SetSashPosition(height - wanted);
    });
}

TOverviewDlg::~TOverviewDlg()
{
    Shutdown();
}

void TOverviewDlg::Shutdown()
{
    if (shutDown)
        return;
    shutDown = true;
    timer.Stop();
    server.reset();  // its request in flight is cancelled
    historyView->Detach();
    fleet.Stop();  // cancels the polls in flight; returns promptly
    if (instance == this)
        instance = nullptr;
}

bool TOverviewDlg::Destroy()
{
    Shutdown();
    return TOverviewFrame::Destroy();
}

void TOverviewDlg::OnClose(wxCloseEvent& event)
{
    if (!MayClose(false) && event.CanVeto()) {
        event.Veto();
        return;
    }
    SaveGeometry();
    Destroy();
}

void TOverviewDlg::OverviewCloseButtonOnClick(wxCommandEvent&)
{
    if (!MayClose(false))
        return;
    SaveGeometry();
    Destroy();
}

void TOverviewDlg::SaveGeometry()
{
    TConfig* config = host.Settings();
    if (config == nullptr || IsIconized())
        return;
    TOverviewGeometry g;
    const wxRect r = GetRect();
    g.x = r.x;
    g.y = r.y;
    g.width = r.width;
    g.height = r.height;
    g.sash = OverviewSplitter->GetSashPosition();
    // Only the widths the operator chose; 0 for a column that fits its content.
    for (int c = 0; c < ocCount; ++c) {
        const int width = WatchdogsList->GetColumnWidth(c);
        const bool chosen = operatorWidths[static_cast<size_t>(c)] || width != fittedWidths[static_cast<size_t>(c)];
        g.columnWidths.push_back(chosen ? width : 0);
    }
    SaveOverviewGeometry(*config, g);
}

void TOverviewDlg::ApplyGeometry()
{
    const TConfig* config = host.Settings();
    if (config == nullptr)
        return;
    const TOverviewGeometry g = LoadOverviewGeometry(*config);
    // Saved on another screen, or at another scale, it may not fit this one:
    // the window comes back no larger than the screen it opens on, and on it.
    wxRect wanted = GetRect();
    if (g.width > 0 && g.height > 0)
        wanted.SetSize(wxSize(g.width, g.height));
    const bool placed = g.x != -1 || g.y != -1;
    if (placed)
        wanted.SetPosition(wxPoint(g.x, g.y));
    PlaceOnDisplay(this, wanted, placed);
    // A width equal to the layout's own is a column nobody sized (files
    // written before columns fitted their text stored every width).
    if (g.columnWidths.size() == static_cast<size_t>(ocCount))
        for (int c = 0; c < ocCount; ++c)
            if (g.columnWidths[static_cast<size_t>(c)] > 0 &&
                g.columnWidths[static_cast<size_t>(c)] != WatchdogsList->GetColumnWidth(c)) {
                WatchdogsList->SetColumnWidth(c, g.columnWidths[static_cast<size_t>(c)]);
                operatorWidths[static_cast<size_t>(c)] = true;
            }
    if (g.sash > 0) {
        const int sash = g.sash;
        // The splitter takes a position only once it has its final size.
        CallAfter([this, sash] { OverviewSplitter->SetSashPosition(sash); });
    }
}

// ---- The round ---------------------------------------------------------------------

void TOverviewDlg::OnTimer(wxTimerEvent&)
{
    const auto start = std::chrono::steady_clock::now();
    Tick();
    longestTick = std::max(longestTick, std::chrono::duration_cast<std::chrono::microseconds>(
                                            std::chrono::steady_clock::now() - start));
}

int64_t TOverviewDlg::PeriodMs() const
{
    const TConfig* config = host.Settings();
    uint32_t seconds = config != nullptr ? config->PeriodicWDInfoRequestTimer : PERIOD_DEFAULT;
    seconds = std::clamp(seconds, PERIOD_MIN, PERIOD_MAX);
    return static_cast<int64_t>(seconds) * 1000;
}

void TOverviewDlg::Tick()
{
    if (shutDown || IsBeingDeleted())
        return;
    if (server) {
        // The server's readings come by CallAfter; nothing is polled here.
        const bool anySelected = WatchdogsList->GetSelectedItemCount() > 0;
        if (MaintenanceButton->IsEnabled() != anySelected)
            MaintenanceButton->Enable(anySelected);
        GrowPaneColumns();
        RedrawPane();
        return;
    }
    const int64_t now = SteadyMs();
    const int64_t period = PeriodMs();

    // The period and the time limit first, so that the polls of targets
    // handed over below keep to them from their first round.
    fleet.SetPeriod(std::chrono::milliseconds(period));
    // A poll keeps to a few seconds whatever the connection delay says.
    const TConfig* config = host.Settings();
    fleet.SetLostAfter(config != nullptr ? config->LostAfter : LOST_AFTER_DEFAULT);
    const auto connect = ConnectTimeFor(config);
    fleet.SetTimeout(std::clamp(connect, std::chrono::milliseconds(200), std::chrono::milliseconds(5000)));

    bool listChanged = SyncRows(now);
    if (listChanged)
        historyView->ListChanged();  // the History page's list is the rows
    listChanged |= SyncLink();
    if (listChanged)
        UpdateTargets();
    DriveMaintenances();
    if (shutDown)
        return;
    bool changed = TakeLinkReplies();
    fleet.SetReplyOverdue(linkedSerial, linkOverdue);
    AskLinked(now, period);
    changed |= TakeRound(fleet.Tick());
    FlushNotifications();

    // Rows that came or went are drawn at once. What the polls bring is drawn
    // once a second, in one go: with ten thousand watchdogs some reply in
    // every round, and a repaint per round kept the window busy drawing.
    if (listChanged || ((changed || dirty) && now - lastRedrawMs >= kChangesRedrawMs) ||
        now - lastRedrawMs >= kRedrawMs) {
        lastRedrawMs = now;
        dirty = false;
        Redraw();
    }
    GrowPaneColumns();
    RedrawPane();  // events show in the round they came in
    // Numbers grow a digit now and then; the rest changes with the rows (at
    // most once a second: in a rack's dark round every row changes).
    if ((fitDue && now - lastFitMs >= kRedrawMs) || now - lastFitMs >= kFitMs) {
        lastFitMs = now;
        fitDue = false;
        FitColumns();
    }
}

// Follows the watchdog list: rows in list order, each keeping what it knows
// for as long as its entry keeps its address.
bool TOverviewDlg::SyncRows(int64_t)
{
    const TWatchdog* list = host.WatchdogList();
    // Ten thousand entries are not copied four times a second to find that
    // nothing changed.
    const uint64_t changes = list != nullptr ? list->Changes() : 0;
    if (synced && list == syncedList && changes == syncedChanges)
        return false;
    synced = true;
    syncedList = list;
    syncedChanges = changes;
    const std::vector<TWatchdogEntry> entries = list != nullptr ? list->Entries() : std::vector<TWatchdogEntry>();

    bool same = entries.size() == rows.size();
    for (size_t i = 0; same && i < entries.size(); ++i)
        same = entries[i].serial == rows[i].serial && entries[i].address == rows[i].host &&
               entries[i].port == rows[i].port && FromUtf8(entries[i].name) == rows[i].name;
    if (same)
        return false;

    std::vector<Row> next;
    next.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const TWatchdogEntry& e = entries[i];
        const auto old = rowBySerial.find(e.serial);
        if (old != rowBySerial.end() && rows[old->second].host == e.address && rows[old->second].port == e.port) {
            next.push_back(std::move(rows[old->second]));
        } else {
            Row row;
            row.serial = e.serial;
            row.host = e.address;
            row.port = e.port;
            row.problem = EndpointProblem(e.address, e.port);
            row.pollable = row.problem.empty();
            if (!row.pollable) {
                // The state column is narrow: the pane has room for the
                // reason. Said once per entry, and not journaled.
                TJournalEntry note;
                note.unixMs = UnixMs();
                note.watchdog = e.name;
                note.kind = "config";
                note.text = "Not polled: " + row.problem;
                AddToPane(std::move(note));
                dirty = true;
            }
            next.push_back(std::move(row));
        }
        Row& row = next.back();
        row.index = static_cast<uint32_t>(i);
        row.name = FromUtf8(e.name);
        row.listName = DeviceText(e.name);
        row.address = FromUtf8(HostPortText(e.address, e.port));
    }
    rows = std::move(next);
    fitDue = true;
    rowBySerial.clear();
    for (size_t i = 0; i < rows.size(); ++i)
        rowBySerial[rows[i].serial] = i;
    RankRows();
    return true;
}

// Where each row stands by name and by address: sorting by either is then a
// comparison of numbers, made anew only when the list changes.
void TOverviewDlg::RankRows()
{
    std::vector<wxString> lower(rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        lower[i] = rows[i].name.Lower();  // the order CmpNoCase gives, compared once per row
    const std::vector<uint32_t> byName = Ranks(rows.size(), [&](size_t a, size_t b) { return lower[a] < lower[b]; });
    const std::vector<uint32_t> byAddress = Ranks(rows.size(), [this](size_t a, size_t b) {
        const Row& ra = rows[a];
        const Row& rb = rows[b];
        return ra.host != rb.host ? ra.host < rb.host : ra.port < rb.port;
    });
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i].nameRank = byName[i];
        rows[i].addressRank = byAddress[i];
    }
}

// The watchdog the host is linked to is fed by the link's replies, never by
// a second connection.
bool TOverviewDlg::SyncLink()
{
    const TLinkedWatchdog link = host.LinkedWatchdog();
    linkAsksItself = link.periodicRequests;
    linkOverdue = link.overdue;
    if (link.serial == linkedSerial)
        return false;
    linkedSerial = link.serial;
    linkAskedMs = 0;  // a new link is asked at once
    const auto found = rowBySerial.find(linkedSerial);
    if (found != rowBySerial.end())
        rows[found->second].linkReplies = 0;  // the reply the record holds shows at once
    fitDue = true;
    return true;
}

// While the host does not ask the linked watchdog by itself, the Overview asks
// through the link at its own period.
void TOverviewDlg::AskLinked(int64_t nowMs, int64_t periodMs)
{
    if (linkedSerial == 0 || linkAsksItself || rowBySerial.count(linkedSerial) == 0)
        return;
    if (linkAskedMs != 0 && nowMs - linkAskedMs < periodMs)
        return;
    if (host.RequestLinkedStatus())
        linkAskedMs = nowMs;
}

// The fleet holds a row for every line, in the same order; the linked
// watchdog is fed by the link's replies, never by a second connection.
void TOverviewDlg::UpdateTargets()
{
    std::vector<TFleetTarget> targets;
    targets.reserve(rows.size());
    for (const Row& row : rows) {
        TFleetTarget t;
        t.key = row.serial;
        t.name = row.listName;
        t.host = row.host;
        t.port = static_cast<uint16_t>(row.port);
        t.problem = row.problem;
        t.polled = row.serial != linkedSerial;
        targets.push_back(std::move(t));
    }
    fleet.SetTargets(targets);
    const std::vector<TFleetRow>& watched = fleet.Rows();
    for (size_t i = 0; i < rows.size() && i < watched.size(); ++i)
        rows[i].watched = &watched[i];
}

bool TOverviewDlg::TakeLinkReplies()
{
    const auto found = rowBySerial.find(linkedSerial);
    const TWatchdog* list = host.WatchdogList();
    if (linkedSerial == 0 || found == rowBySerial.end() || list == nullptr)
        return false;
    Row& row = rows[found->second];
    TWdOutcome outcome;
    {
        std::lock_guard<std::recursive_mutex> g(list->DataLock());
        const TWDGData* d = list->GetWDGDataBySerial(linkedSerial);
        if (d == nullptr || d->statusReplies == row.linkReplies)
            return false;
        row.linkReplies = d->statusReplies;
        // A reply older than what the row has (its own polls before the link
        // came up) would take its counters back and make false events later.
        if (row.State().Replies() > 0 && d->lastStatusMs <= row.State().LastReplyMs())
            return false;
        outcome.status = d->Status();
        outcome.atMs = d->lastStatusMs;
    }
    outcome.connected = true;
    fleet.FeedOutcome(linkedSerial, outcome);
    return true;
}

// ---- Events --------------------------------------------------------------------------

bool TOverviewDlg::TakeRound(const TFleetRound& round)
{
    fitDue |= round.firstReplies || round.healthChanged;
    // The events of one watchdog in a round come most important first; the
    // pane shows the newest on top, so each run of them goes in from its last.
    for (size_t from = 0; from < round.events.size();) {
        size_t to = from + 1;
        while (to < round.events.size() && round.events[to].key == round.events[from].key)
            ++to;
        for (size_t i = to; i-- > from;) {
            const TFleetEvent& ev = round.events[i];
            const auto found = rowBySerial.find(ev.key);
            if (ev.notifies && found != rowBySerial.end())
                pendingNotes.push_back(rows[found->second].name + ": " + FromUtf8(ev.entry.text));
            AddToPane(ev.entry);
        }
        from = to;
        dirty = true;
    }
    if (round.journalFailed && !journalFailureShown) {
        // Said once; polling and the pane go on without the file.
        journalFailureShown = true;
        TJournalEntry note;
        note.unixMs = UnixMs();
        note.kind = "journal";
        note.text = "The event journal cannot be written (" + round.journalError + "); events are shown here only";
        AddToPane(note);
    }
    return round.changed;
}

void TOverviewDlg::AddToPane(TJournalEntry entry)
{
    // Newest first: an event is put after every newer one (of the same
    // moment, after those already there), nearly always at the top.
    auto at = paneEvents.begin();
    while (at != paneEvents.end() && at->unixMs > entry.unixMs)
        ++at;
    paneEvents.insert(at, std::move(entry));
    ++paneUnmeasured;
    paneChanged = true;
    while (paneEvents.size() > PANE_EVENTS_MAX)
        paneEvents.pop_back();
}

void TOverviewDlg::FlushNotifications()
{
    if (pendingNotes.empty())
        return;
    std::vector<wxString> notes;
    notes.swap(pendingNotes);
    const TConfig* config = host.Settings();
    if (config != nullptr && !config->OverviewNotifications)
        return;
    const TNotifyFn show = Notify ? Notify : TNotifyFn([this](const wxString& title, const wxString& message) {
        // Without a notification service the toolkit would log an error dialog.
        wxLogNull quiet;
        auto note = std::make_unique<wxNotificationMessage>(title, message, this);
        note->Show(wxNotificationMessage::Timeout_Auto);
        shownNotes.push_back(std::move(note));
        while (shownNotes.size() > 8)
            shownNotes.pop_front();
    });
    if (notes.size() <= kNotesAtOnce) {
        for (const wxString& note : notes)
            show(_("Sentrova"), note);
        return;
    }
    // A rack going dark at once is one message, not a hundred.
    wxString text;
    for (size_t i = 0; i < kNotesAtOnce; ++i)
        text << notes[i] << "\n";
    text << wxString::Format(_("and %zu more"), notes.size() - kNotesAtOnce);
    show(wxString::Format(_("Sentrova: %zu events"), notes.size()), text);
}

// ---- Display ---------------------------------------------------------------------------

const TOverviewDlg::Row* TOverviewDlg::RowAtLine(long line) const
{
    if (line < 0 || static_cast<size_t>(line) >= order.size())
        return nullptr;
    const size_t at = order[static_cast<size_t>(line)];
    return at < rows.size() ? &rows[at] : nullptr;
}

wxString TOverviewDlg::CellText(const Row& row, long column) const
{
    const TWDGStatus& s = row.State().Status();
    const bool has = row.State().HasStatus();
    auto number = [has](uint32_t v) { return has ? wxString::Format("%lu", static_cast<unsigned long>(v)) : wxString(); };
    auto ms = [has](uint32_t v) { return has ? wxString::Format("%lu ms", static_cast<unsigned long>(v)) : wxString(); };
    auto onOff = [has](bool on) { return has ? (on ? _("on") : _("off")) : wxString(); };
    switch (column) {
    case ocName:
        return row.name;
    case ocAddress:
        return row.serial == linkedSerial ? row.address + _(" (linked)") : row.address;
    case ocState:
        // An entry that is never polled says why.
        if (!row.pollable && row.Health() == TWatchHealth::Unreachable)
            return wxGetTranslation(WatchHealthText(row.Health())) + ": " + FromUtf8(row.State().LastErrorText());
        if (row.Health() == TWatchHealth::Maintenance && row.State().Maintenance() != nullptr)
            return FromUtf8(MaintenanceStateText(*row.State().Maintenance(), UnixMs()));
        return wxGetTranslation(WatchHealthText(row.Health()));
    case ocResets:
        return number(s.resetsCount);
    case ocTriggers:
        return number(s.triggersCount);
    case ocLastTrigger:
        return ms(s.lastTriggerTime);
    case ocRunTime:
        return has ? wxString::FromUTF8(RunTimeSplitText(s.runTime)) : wxString();
    case ocTriggerTime:
        return ms(s.triggerTime);
    case ocResetTime:
        return ms(s.resetTime);
    case ocStopResets:
        return onOff(s.StopResetsOn());
    case ocBeeping:
        return onOff(s.BeepingOn());
    case ocLastReply:
        return has ? Age(SteadyMs() - row.State().LastReplyMs()) : _("never");
    default:
        return wxString();
    }
}

// Each column as wide as its widest text, heading included, unless the
// operator sized it; the pane's event text takes what the other columns leave.
// Only the texts of the rows that TextSize ranks longest are made and
// measured: making twelve columns' texts for ten thousand rows took the
// window's round a third of a second.
void TOverviewDlg::FitColumns()
{
    constexpr int kImagePad = 12 + 6;
    constexpr size_t kCandidates = 12;

    const int64_t now = SteadyMs();
    size_t healthLength[7] = {};
    for (TWatchHealth h : {TWatchHealth::Waiting, TWatchHealth::OK, TWatchHealth::Stale, TWatchHealth::Unreachable,
                           TWatchHealth::BadReply, TWatchHealth::ResetsOff, TWatchHealth::NotTriggered})
        healthLength[static_cast<int>(h)] = wxGetTranslation(WatchHealthText(h)).length();
    WatchdogsList->Freeze();
    for (int c = 0; c < ocCount; ++c) {
        const size_t at = static_cast<size_t>(c);
        if (operatorWidths[at] || (fittedWidths[at] != 0 && WatchdogsList->GetColumnWidth(c) != fittedWidths[at])) {
            operatorWidths[at] = true;  // dragged since it was last fitted
            continue;
        }
        std::vector<std::pair<size_t, size_t>> sized;  // size, row
        sized.reserve(rows.size());
        for (size_t i = 0; i < rows.size(); ++i)
            sized.emplace_back(TextSize(rows[i], c, now, healthLength), i);
        const size_t keep = std::min(kCandidates, sized.size());
        std::partial_sort(sized.begin(), sized.begin() + static_cast<std::ptrdiff_t>(keep), sized.end(),
                          [](const auto& a, const auto& b) { return a.first > b.first; });
        std::vector<wxString> texts;
        for (size_t k = 0; k < keep; ++k)
            texts.push_back(CellText(rows[sized[k].second], c));
        wxListItem heading;
        heading.SetMask(wxLIST_MASK_FORMAT);
        WatchdogsList->GetColumn(c, heading);
        const int gap = heading.GetAlign() == wxLIST_FORMAT_LEFT ? 0 : kNumberGap;
        const int width = std::max(HeadingWidth(WatchdogsList, c), WidestText(WatchdogsList, texts) + kCellPad + gap +
                                                                       (c == ocState ? kImagePad : 0));
        if (WatchdogsList->GetColumnWidth(c) != width)
            WatchdogsList->SetColumnWidth(c, width);
        fittedWidths[at] = WatchdogsList->GetColumnWidth(c);
    }
    WatchdogsList->Thaw();
    FitPaneColumns();
}

// About how many characters CellText gives, without making the text.
size_t TOverviewDlg::TextSize(const Row& row, long column, int64_t nowMs, const size_t* healthLength) const
{
    auto digits = [](uint64_t v) {
        size_t n = 1;
        while (v >= 10) {
            v /= 10;
            ++n;
        }
        return n;
    };
    const TWDGStatus& s = row.State().Status();
    const bool has = row.State().HasStatus();
    switch (column) {
    case ocName:
        return row.name.length();
    case ocAddress:
        return row.address.length() + (row.serial == linkedSerial ? 9 : 0);
    case ocState:
        return healthLength[static_cast<int>(row.Health())] +
               (!row.pollable && row.Health() == TWatchHealth::Unreachable ? 2 + row.State().LastErrorText().size() : 0);
    case ocResets:
        return has ? digits(s.resetsCount) : 0;
    case ocTriggers:
        return has ? digits(s.triggersCount) : 0;
    case ocLastTrigger:
        return has ? digits(s.lastTriggerTime) + 3 : 0;
    case ocTriggerTime:
        return has ? digits(s.triggerTime) + 3 : 0;
    case ocResetTime:
        return has ? digits(s.resetTime) + 3 : 0;
    case ocRunTime: {
        if (!has)
            return 0;
        uint8_t parts[6];
        SecondsToDateTime(parts, s.runTime);
        size_t n = 18;  // "y m d, h m s" and their blanks
        for (uint8_t p : parts)
            n += digits(p);
        return n;
    }
    case ocStopResets:
        return has ? 3 : 0;
    case ocBeeping:
        return has ? 3 : 0;
    case ocLastReply: {
        if (!has)
            return 5;  // "never"
        const int64_t sec = std::max<int64_t>(nowMs - row.State().LastReplyMs(), 0) / 1000;
        return sec < 60 ? digits(sec) + 6 : sec < 3600 ? digits(sec / 60) + 8 : digits(sec / 3600) + 6;
    }
    default:
        return 0;
    }
}

void TOverviewDlg::FitPaneColumns()
{
    std::vector<int> widths;
    for (int c = 0; c < oeCount; ++c) {
        std::vector<wxString> texts;
        texts.reserve(paneEvents.size());
        for (const TJournalEntry& e : paneEvents)
            texts.push_back(EventText(e, c));
        widths.push_back(std::max(HeadingWidth(EventsList, c), WidestText(EventsList, texts) + kCellPad));
    }
    SetPaneWidths(widths);
}

// The pane's columns after the events of a round: only ever wider, until the
// next fit. A rack that changes at once brings many events in one round;
// only their longest texts are measured.
void TOverviewDlg::GrowPaneColumns()
{
    const size_t added = std::min(paneUnmeasured, paneEvents.size());
    paneUnmeasured = 0;
    if (added == 0)
        return;
    std::vector<int> widths;
    for (int c = 0; c < oeCount; ++c) {
        std::vector<wxString> texts;
        texts.reserve(added);
        for (size_t i = 0; i < added; ++i)
            texts.push_back(EventText(paneEvents[i], c));
        const int widest = WidestText(EventsList, texts);
        widths.push_back(std::max(EventsList->GetColumnWidth(c), widest == 0 ? 0 : widest + kCellPad));
    }
    SetPaneWidths(widths);
}

void TOverviewDlg::SetPaneWidths(std::vector<int> widths)
{
    int used = 0;
    for (int c = 0; c < oeCount; ++c) {
        int& width = widths[static_cast<size_t>(c)];
        if (c == oeText)
            width = std::max(width, EventsList->GetClientSize().x - used);
        if (EventsList->GetColumnWidth(c) != width)
            EventsList->SetColumnWidth(c, width);
        used += width;
    }
}

// The display order of the rows shown, attached or not: the same column and
// direction, the same comparison, whichever rows they are.
void TOverviewDlg::Sort()
{
    const size_t count = server ? serverRows.size() : rows.size();
    order.resize(count);
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    if (sortColumn < 0)
        return;
    const std::vector<TSortKey> keys = server ? ServerSortKeys() : SortKeys();
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const auto& ka = keys[a];
        const auto& kb = keys[b];
        if (ka.first != kb.first)
            return ka.first < kb.first;  // no value: last either way
        if (ka.second != kb.second)
            return sortAscending ? ka.second < kb.second : ka.second > kb.second;
        return a < b;
    });
}

// Each row's key once per sort, not once per comparison. First part: rows
// without a status sort after those with one.
std::vector<TOverviewDlg::TSortKey> TOverviewDlg::SortKeys() const
{
    const int64_t now = SteadyMs();
    auto key = [this, now](const Row& r) -> TSortKey {
        const TWDGStatus& s = r.State().Status();
        const int none = r.State().HasStatus() ? 0 : 1;
        switch (sortColumn) {
        case ocName:
            return {0, r.nameRank};
        case ocAddress:
            return {0, r.addressRank};
        case ocState:
            return {0, Severity(r.Health())};
        case ocResets:
            return {none, s.resetsCount};
        case ocTriggers:
            return {none, s.triggersCount};
        case ocLastTrigger:
            return {none, s.lastTriggerTime};
        case ocRunTime:
            return {none, s.runTime};
        case ocTriggerTime:
            return {none, s.triggerTime};
        case ocResetTime:
            return {none, s.resetTime};
        case ocStopResets:
            return {none, s.StopResetsOn() ? 1 : 0};
        case ocBeeping:
            return {none, s.BeepingOn() ? 1 : 0};
        case ocLastReply:
            return {none, now - r.State().LastReplyMs()};
        default:
            return {0, 0};
        }
    };
    std::vector<TSortKey> keys(rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        keys[i] = key(rows[i]);
    return keys;
}

// The same keys from what the server sends: its values come as numbers'
// texts ("" before a reply), its names and addresses ranked as the list's.
std::vector<TOverviewDlg::TSortKey> TOverviewDlg::ServerSortKeys() const
{
    const size_t count = serverRows.size();
    std::vector<TSortKey> keys(count);
    std::vector<uint32_t> ranks;
    if (sortColumn == ocName) {
        std::vector<wxString> lower(count);
        for (size_t i = 0; i < count; ++i)
            lower[i] = wxString::FromUTF8(serverRows[i].name.c_str()).Lower();
        ranks = Ranks(count, [&](size_t a, size_t b) { return lower[a] < lower[b]; });
    } else if (sortColumn == ocAddress) {
        std::vector<std::pair<std::string, long>> at(count);
        for (size_t i = 0; i < count; ++i)
            at[i] = HostAndPort(serverRows[i].address);
        ranks = Ranks(count, [&](size_t a, size_t b) { return at[a] < at[b]; });
    }
    auto number = [](const std::string& text) -> TSortKey {
        return text.empty() ? TSortKey{1, 0} : TSortKey{0, std::strtoll(text.c_str(), nullptr, 10)};
    };
    auto onOff = [](const std::string& text) -> TSortKey {
        return text.empty() ? TSortKey{1, 0} : TSortKey{0, text == "on" ? 1 : 0};
    };
    for (size_t i = 0; i < count; ++i) {
        const TServerRow& r = serverRows[i];
        TWatchHealth health = TWatchHealth::Waiting;
        switch (sortColumn) {
        case ocName:
        case ocAddress: keys[i] = {0, ranks[i]}; break;
        case ocState: keys[i] = ServerHealth(r, health) ? TSortKey{0, Severity(health)} : TSortKey{1, 0}; break;
        case ocResets: keys[i] = number(r.resets); break;
        case ocTriggers: keys[i] = number(r.triggers); break;
        case ocLastTrigger: keys[i] = number(r.lastTrigger); break;
        case ocRunTime: keys[i] = number(r.runTime); break;
        case ocTriggerTime: keys[i] = number(r.triggerTime); break;
        case ocResetTime: keys[i] = number(r.resetTime); break;
        case ocStopResets: keys[i] = onOff(r.stopResets); break;
        case ocBeeping: keys[i] = onOff(r.beeping); break;
        case ocLastReply: keys[i] = r.lastReplyAgeMs < 0 ? TSortKey{1, 0} : TSortKey{0, r.lastReplyAgeMs}; break;
        default: break;
        }
    }
    return keys;
}

void TOverviewDlg::RedrawPane()
{
    if (!paneChanged)
        return;
    paneChanged = false;
    if (EventsList->GetItemCount() != static_cast<long>(paneEvents.size()))
        EventsList->SetItemCount(static_cast<long>(paneEvents.size()));
    EventsList->Refresh();
}

void TOverviewDlg::Redraw()
{
    if (server) {
        ShowServerRows(SelectedServerKeys());
        return;
    }
    // Keep the operator's selection on the same watchdogs when rows move.
    // (By what was on screen: the rows may have been rebuilt since.)
    std::vector<uint64_t> selected;
    for (long line = WatchdogsList->GetFirstSelected(); line >= 0; line = WatchdogsList->GetNextSelected(line))
        if (static_cast<size_t>(line) < shownSerials.size())
            selected.push_back(shownSerials[static_cast<size_t>(line)]);
    Sort();
    std::vector<uint64_t> shown;
    shown.reserve(order.size());
    for (size_t at : order)
        shown.push_back(rows[at].serial);
    const bool moved = shown != shownSerials;
    shownSerials = std::move(shown);
    if (WatchdogsList->GetItemCount() != static_cast<long>(rows.size()))
        WatchdogsList->SetItemCount(static_cast<long>(rows.size()));
    if (moved && !selected.empty()) {
        for (long line = WatchdogsList->GetFirstSelected(); line >= 0; line = WatchdogsList->GetNextSelected(line))
            WatchdogsList->Select(line, false);
        const std::unordered_set<uint64_t> wanted(selected.begin(), selected.end());
        for (size_t line = 0; line < order.size(); ++line)
            if (wanted.count(rows[order[line]].serial) != 0)
                WatchdogsList->Select(static_cast<long>(line), true);
    }
    // The rows on screen; not the heading, which only a sort changes.
    if (!rows.empty()) {
        const long top = WatchdogsList->GetTopItem();
        const long last = std::min<long>(static_cast<long>(rows.size()) - 1, top + WatchdogsList->GetCountPerPage());
        WatchdogsList->RefreshItems(std::max(top, 0L), last);
    } else {
        WatchdogsList->Refresh();
    }

    RedrawPane();

    size_t counts[static_cast<int>(TWatchHealth::MaintenanceOverdue) + 1] = {};
    for (const Row& row : rows)
        ++counts[static_cast<int>(row.Health())];
    wxString summary = wxString::Format(_("%zu watchdogs"), rows.size());
    for (TWatchHealth h : {TWatchHealth::OK, TWatchHealth::NotTriggered, TWatchHealth::MaintenanceOverdue,
                           TWatchHealth::ResetsOff, TWatchHealth::Maintenance, TWatchHealth::Stale,
                           TWatchHealth::Unreachable, TWatchHealth::BadReply, TWatchHealth::Waiting})
        if (counts[static_cast<int>(h)] > 0)
            summary << ", " << counts[static_cast<int>(h)] << " " << wxGetTranslation(WatchHealthText(h));
    summary << wxString::Format(_("; polled every %lld s"), static_cast<long long>(PeriodMs() / 1000));
    if (SummaryText->GetLabel() != summary)
        SummaryText->SetLabel(summary);
    const bool anySelected = WatchdogsList->GetSelectedItemCount() > 0;
    if (MaintenanceButton->IsEnabled() != anySelected)
        MaintenanceButton->Enable(anySelected);
}

// ---- Commands ----------------------------------------------------------------------------

void TOverviewDlg::WatchdogsListOnColClick(wxListEvent& event)
{
    const int column = event.GetColumn();
    if (column >= 0 && column < ocCount) {
        if (column == sortColumn)
            sortAscending = !sortAscending;
        else {
            sortColumn = column;
            sortAscending = true;
        }
        WatchdogsList->ShowSortIndicator(sortColumn, sortAscending);
        Redraw();
    }
    event.Skip();
}

void TOverviewDlg::WatchdogsListOnActivated(wxListEvent& event)
{
    if (const Row* found = RowAtLine(event.GetIndex())) {
        fleet.Acknowledge(found->serial);
        host.ShowWatchdog(found->index);
        Redraw();
    }
    event.Skip();
}

void TOverviewDlg::RefreshButtonOnClick(wxCommandEvent& event)
{
    if (server) {
        server->RefreshNow();
        event.Skip();
        return;
    }
    fleet.RefreshNow();
    event.Skip();
}

void TOverviewDlg::AcknowledgeButtonOnClick(wxCommandEvent& event)
{
    // The selected rows, or every highlighted one when none is selected.
    std::unordered_set<uint64_t> serials;
    for (long line = WatchdogsList->GetFirstSelected(); line >= 0; line = WatchdogsList->GetNextSelected(line))
        if (const Row* row = RowAtLine(line))
            serials.insert(row->serial);
    for (const Row& row : rows)
        if (serials.empty() || serials.count(row.serial) != 0)
            fleet.Acknowledge(row.serial);
    Redraw();
    event.Skip();
}

// ---- Maintenances --------------------------------------------------------------------------

// The window's own maintenances: their switching, their end at the planned
// time, and their lines.
void TOverviewDlg::DriveMaintenances()
{
    const int64_t nowUnix = UnixMs();
    for (auto& m : maintenances)
        Write(m->Poll(nowUnix));
    const size_t before = maintenances.size();
    maintenances.erase(std::remove_if(maintenances.begin(), maintenances.end(),
                                      [](const std::unique_ptr<TMaintenanceHolder>& m) { return m->Done(); }),
                       maintenances.end());
    if (maintenances.size() != before)
        fleet.MaintenancesChanged();  // its record went: the rows read so at once
    if (closeAfter != CloseAfter::None && maintenances.empty()) {
        const CloseAfter what = closeAfter;
        closeAfter = CloseAfter::None;
        SaveGeometry();
        wxWindow* parent = GetParent();
        Destroy();
        if (what == CloseAfter::Program && parent != nullptr)
            parent->Close();
    }
}

void TOverviewDlg::Write(const TMaintenanceHolder::TLines& lines)
{
    for (const TActionRecord& r : lines.audit)
        if (!actionLog.Append(r) && !auditFailureShown) {
            auditFailureShown = true;
            TJournalEntry note;
            note.unixMs = UnixMs();
            note.kind = "journal";
            note.text = "The audit trail cannot be written (" + actionLog.ErrorText() + ")";
            AddToPane(note);
        }
    // Journaled with the round's events, in one write.
    fleet.Record(lines.journal);
}

bool TOverviewDlg::StartMaintenance(const std::vector<uint64_t>& serials, int64_t endUnixMs, const std::string& reason)
{
    std::vector<TMaintenanceWatchdog> list;
    for (uint64_t serial : serials) {
        const auto found = rowBySerial.find(serial);
        if (found == rowBySerial.end())
            continue;
        const Row& row = rows[found->second];
        const TMaintenanceCover* cover = row.State().Maintenance();
        if (!row.pollable || (cover != nullptr && !cover->holderGone)) {
            TJournalEntry note;
            note.unixMs = UnixMs();
            note.watchdog = std::string(row.name.utf8_str());
            note.kind = "maintenance";
            note.text = row.pollable ? "Not in this maintenance: it is in one until " +
                                           LocalClockText(cover->plannedEndUnixMs, UnixMs()) + ", " + cover->by
                                     : "Not in this maintenance: it is not polled";
            AddToPane(std::move(note));
            dirty = true;
            continue;
        }
        list.push_back({std::string(row.name.utf8_str()), row.host, static_cast<uint16_t>(row.port)});
    }
    if (list.empty())
        return false;
    const TConfig* config = host.Settings();
    const auto connect = ConnectTimeFor(config);
    const auto timeout = std::clamp(connect, std::chrono::milliseconds(500), std::chrono::milliseconds(5000));
    maintenances.push_back(
        std::make_unique<TMaintenanceHolder>("sentrova", list, endUnixMs, reason, timeout, fleet.Registry()));
    fleet.OwnMaintenance(maintenances.back()->Record().id);
    Tick();
    return true;
}

void TOverviewDlg::EndMaintenance(const std::vector<uint64_t>& serials)
{
    for (auto& m : maintenances)
        for (uint64_t serial : serials) {
            const auto found = rowBySerial.find(serial);
            if (found != rowBySerial.end() &&
                m->Record().Find(HostPortText(rows[found->second].host, rows[found->second].port)) != nullptr)
                m->End(MAINTENANCE_END_OPERATOR);
        }
}

wxString TOverviewDlg::StateTip(const Row& row) const
{
    const TMaintenanceCover* cover = row.State().Maintenance();
    if (cover == nullptr || (row.Health() != TWatchHealth::Maintenance && row.Health() != TWatchHealth::MaintenanceOverdue))
        return wxString();
    wxString tip = cover->reason.empty() ? _("No reason given") : FromUtf8(cover->reason);
    if (cover->plannedEndUnixMs != 0)
        tip << "\n" << _("Planned end: ") << LocalTime(cover->plannedEndUnixMs);
    tip << "\n" << _("Started by ") << FromUtf8(cover->by);
    if (cover->holderGone)
        tip << "\n" << _("Nobody will end it: its holder is gone");
    return tip;
}

void TOverviewDlg::OnListMotion(wxMouseEvent& event)
{
    event.Skip();
    int flags = 0;
    const long line = WatchdogsList->HitTest(event.GetPosition(), flags);
    const Row* row = line >= 0 ? RowAtLine(line) : nullptr;
    const wxString tip = row != nullptr ? StateTip(*row) : wxString();
    if (tip == shownTip)
        return;
    shownTip = tip;
    if (tip.empty())
        WatchdogsList->RowsWindow()->UnsetToolTip();
    else
        WatchdogsList->RowsWindow()->SetToolTip(tip);
}

std::vector<uint64_t> TOverviewDlg::SelectedSerials() const
{
    std::vector<uint64_t> serials;
    for (long line = WatchdogsList->GetFirstSelected(); line >= 0; line = WatchdogsList->GetNextSelected(line))
        if (const Row* row = RowAtLine(line))
            serials.push_back(row->serial);
    return serials;
}

void TOverviewDlg::MaintenanceButtonOnClick(wxCommandEvent& event)
{
    event.Skip();
    if (server) {
        ServerMaintenance(SelectedServerRows());
        return;
    }
    const std::vector<uint64_t> serials = SelectedSerials();
    if (serials.empty())
        return;
    TMaintenanceDlg dialog(this, serials.size(), rows[rowBySerial[serials[0]]].name);
    if (dialog.ShowModal() == wxID_OK)
        StartMaintenance(serials, dialog.EndUnixMs(UnixMs()), dialog.Reason());
}

void TOverviewDlg::WatchdogsListOnRightClick(wxListEvent& event)
{
    wxMenu menu;
    const int start = wxWindow::NewControlId();
    const int end = wxWindow::NewControlId();
    std::vector<TServerRow> chosenRows;  // attached
    std::vector<uint64_t> serials;       // polled from here
    if (server) {
        chosenRows = SelectedServerRows();
        bool held = false;
        for (const TServerRow& r : chosenRows)
            held |= !r.maintenanceId.empty();
        // A viewer's menu holds no action.
        if (ServerActions()) {
            menu.Append(start, wxGetTranslation(wxString::FromUTF8("&Maintenance\u2026")))->Enable(!chosenRows.empty());
            menu.Append(end, _("&End maintenance now"))->Enable(held);
        }
    } else {
        serials = SelectedSerials();
        bool own = false;
        for (const auto& m : maintenances)
            for (uint64_t serial : serials) {
                const Row& row = rows[rowBySerial[serial]];
                own |= m->Record().Find(HostPortText(row.host, row.port)) != nullptr;
            }
        menu.Append(start, wxGetTranslation(wxString::FromUTF8("&Maintenance\u2026")))->Enable(!serials.empty());
        menu.Append(end, _("&End maintenance now"))->Enable(own);
    }
    // Sorting from the keyboard: the same as a click on the column's heading.
    auto* sortBy = new wxMenu;
    const int firstSort = wxWindow::NewControlId(ocCount);
    wxString taken;
    for (int c = 0; c < ocCount; ++c) {
        wxListItem heading;
        heading.SetMask(wxLIST_MASK_TEXT);
        WatchdogsList->GetColumn(c, heading);
        sortBy->AppendRadioItem(firstSort + c, WithFreeMnemonic(heading.GetText(), taken))->Check(c == sortColumn);
    }
    menu.AppendSubMenu(sortBy, _("&Sort by"));
    const int chosen = WatchdogsList->GetPopupMenuSelectionFromUser(menu, event.GetPoint());
    wxCommandEvent none;
    if (chosen == start && server) {
        ServerMaintenance(chosenRows);
    } else if (chosen == end && server) {
        ServerEndMaintenance(chosenRows);
    } else if (chosen == start && !serials.empty()) {
        MaintenanceButtonOnClick(none);
    } else if (chosen == end) {
        EndMaintenance(serials);
    } else if (chosen >= firstSort && chosen < firstSort + ocCount) {
        wxListEvent click(wxEVT_LIST_COL_CLICK, WatchdogsList->GetId());
        click.m_col = chosen - firstSort;
        WatchdogsListOnColClick(click);
    }
    wxWindow::UnreserveControlId(firstSort, ocCount);
}

// The menu key and Shift+F10 open the rows' menu beside the focused row.
void TOverviewDlg::OnMenuKey(wxKeyEvent& event)
{
    const bool menuKey = event.GetKeyCode() == WXK_MENU ||
                         (event.GetKeyCode() == WXK_F10 && event.GetModifiers() == wxMOD_SHIFT);
    const wxWindow* focus = wxWindow::FindFocus();
    if (!menuKey || focus == nullptr || (focus != WatchdogsList && focus->GetParent() != WatchdogsList)) {
        event.Skip();
        return;
    }
    long line = WatchdogsList->GetFocusedItem();
    if (line < 0)
        line = WatchdogsList->GetFirstSelected();
    wxRect r;
    if (line < 0 || !WatchdogsList->GetItemRect(line, r))
        r = wxRect(0, 0, 0, 0);
    wxListEvent open(wxEVT_LIST_ITEM_RIGHT_CLICK, WatchdogsList->GetId());
    open.m_pointDrag = wxPoint(r.x + 20, r.y + r.height);
    WatchdogsListOnRightClick(open);
}

bool TOverviewDlg::MayCloseProgram()
{
    return instance == nullptr || instance->MayClose(true);
}

bool TOverviewDlg::MayClose(bool program)
{
    size_t watchdogs = 0;
    for (const auto& m : maintenances)
        if (!m->Done())
            watchdogs += m->Record().targets.size();
    if (watchdogs == 0)
        return true;
    TCloseAnswer answer = TCloseAnswer::Cancel;
    if (AskOnClose) {
        answer = AskOnClose(watchdogs);
    } else {
        answer = AskAboutRunningMaintenances(watchdogs);
    }
    if (answer == TCloseAnswer::Cancel)
        return false;
    for (auto& m : maintenances) {
        if (answer == TCloseAnswer::Resume)
            m->End(MAINTENANCE_END_CLOSE);
        else
            m->LeaveStopped(MAINTENANCE_END_CLOSE);
        m->GiveUpRetries();  // one attempt: closing does not wait for a device that is gone
    }
    // Closed once they have ended, by the round that sees it.
    closeAfter = program ? CloseAfter::Program : CloseAfter::Window;
    return false;
}

// Which watchdogs, by name (the first dozen, and how many more), and the two
// actions side by side with Cancel apart from them.
TOverviewDlg::TCloseAnswer TOverviewDlg::AskAboutRunningMaintenances(size_t watchdogs)
{
    wxArrayString names;
    for (const auto& m : maintenances)
        if (!m->Done())
            for (const TMaintenanceTarget& t : m->Record().targets)
                names.push_back(FromUtf8(t.watchdog.empty() ? t.address : t.watchdog + " (" + t.address + ")"));
    constexpr size_t kNamed = 12;
    wxString list;
    for (size_t i = 0; i < names.size() && i < kNamed; ++i)
        list << "\n    " << names[i];
    if (names.size() > kNamed)
        list << "\n    " << wxString::Format(_("and %zu more"), names.size() - kNamed);

    wxDialog question(this, wxID_ANY, _("Maintenance"));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(&question, wxID_ANY,
                                wxString::Format(watchdogs == 1
                                                     ? _("Resets are stopped on 1 watchdog by a maintenance started here:")
                                                     : _("Resets are stopped on %zu watchdogs by a maintenance started here:"),
                                                 watchdogs) +
                                    list),
               0, wxALL, 12);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* cancel = new wxButton(&question, wxID_CANCEL, _("&Cancel"));
    auto* leave = new wxButton(&question, wxID_NO, _("&Leave them stopped"));
    auto* resume = new wxButton(&question, wxID_YES, _("&Turn resets back on now"));
    buttons->Add(cancel, 0, wxALL, 6);
    buttons->AddStretchSpacer(1);
    buttons->Add(leave, 0, wxALL, 6);
    buttons->Add(resume, 0, wxALL, 6);
    sizer->Add(buttons, 0, wxEXPAND | wxALL, 6);
    for (wxButton* b : {leave, resume})
        b->Bind(wxEVT_BUTTON, [&question](wxCommandEvent& e) { question.EndModal(e.GetId()); });
    resume->SetDefault();
    question.SetSizerAndFit(sizer);
    question.CentreOnParent();
    const int chosen = question.ShowModal();
    return chosen == wxID_YES ? TCloseAnswer::Resume : chosen == wxID_NO ? TCloseAnswer::Leave : TCloseAnswer::Cancel;
}

// ---- The History view's host ------------------------------------------------------

std::vector<std::string> TOverviewDlg::HistorySelection() const
{
    std::vector<std::string> addresses;
    for (long line = WatchdogsList->GetFirstSelected(); line >= 0; line = WatchdogsList->GetNextSelected(line)) {
        std::string address = HistoryAddressAt(line);
        if (!address.empty())
            addresses.push_back(std::move(address));
    }
    return addresses;
}

std::vector<THistoryHost::TListed> TOverviewDlg::HistoryList() const
{
    std::vector<TListed> list;
    if (server) {
        list.reserve(serverRows.size());
        for (const TServerRow& row : serverRows)
            list.push_back({AddressKey(row.address), row.name});
        return list;
    }
    list.reserve(rows.size());
    for (const Row& row : rows)
        list.push_back({AddressKey(HostPortText(row.host, row.port)), row.listName});
    return list;
}

void TOverviewDlg::SelectForHistory(const std::vector<std::string>& addresses)
{
    // A day of a thousand resets selects a thousand rows: drawn once at the
    // end, and the view told once (by the caller).
    selectingForHistory = true;
    WatchdogsList->Freeze();
    for (long line = WatchdogsList->GetFirstSelected(); line >= 0; line = WatchdogsList->GetNextSelected(line))
        WatchdogsList->Select(line, false);
    const std::unordered_set<std::string> wanted(addresses.begin(), addresses.end());
    long first = -1;
    const size_t lines = server ? serverRows.size() : order.size();
    for (size_t line = 0; line < lines; ++line) {
        if (wanted.count(HistoryAddressAt(static_cast<long>(line))) > 0) {
            WatchdogsList->Select(static_cast<long>(line), true);
            if (first < 0)
                first = static_cast<long>(line);
        }
    }
    WatchdogsList->Thaw();
    if (first >= 0)
        WatchdogsList->EnsureVisible(first);
    selectingForHistory = false;
}

TConfig* TOverviewDlg::HistorySettings() const
{
    return host.Settings();
}
