// The History view's behaviour and drawing.
#include "HistoryView.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <unordered_set>

#include <wx/settings.h>
#include <wx/dcbuffer.h>
#include <wx/dcmemory.h>
#include <wx/filedlg.h>
#include <wx/graphics.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

#include "platform/Files.h"
#include "platform/System.h"
#include <wx/sizer.h>

#include "Clock.h"
#include "Config.h"
#include "DeviceText.h"
#include "OverviewSettings.h"

namespace {

constexpr double kPad = 8;
constexpr double kRowHeight = 20;
constexpr double kRowGap = 3;
constexpr size_t kStackedMax = 8;  // watchdogs coloured apart in the bars
constexpr int kTimerMs = 1000;
constexpr int kWorkerNice = 10;

// The state colours as chosen; SystemLook makes them stand out from the theme's background.
const wxColour kBar(70, 120, 180);
const wxColour kReset(200, 30, 30);
// The fourth number is the opacity. Standing lays the colour over the background with it and
// returns an opaque one: 170 of 255 keeps two thirds of the orange and one third of the
// background.
const wxColour kResetsStopped(240, 150, 30, 170);
const wxColour kTriggersStopped(150, 60, 190, 150);
const wxColour kMaintenance(90, 170, 230, 110);
const wxColour kPalette[kStackedMax] = {
    wxColour(70, 120, 180), wxColour(230, 130, 40), wxColour(60, 160, 90),  wxColour(200, 60, 60),
    wxColour(140, 100, 190), wxColour(140, 90, 70), wxColour(220, 110, 180), wxColour(120, 120, 120)};

// Relative luminance, from 0 for black to 1 for white. The stored channel values are gamma
// encoded, so each is made linear first; weighting the raw bytes would misjudge dark colours. The
// three weights add up to 1.
double Luminance(const wxColour& c)
{
    auto linear = [](unsigned char v) {
        const double x = v / 255.0;
        return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.Red()) + 0.7152 * linear(c.Green()) + 0.0722 * linear(c.Blue());
}

// `t` of the way from `from` to `to`, opaque.
wxColour Mix(const wxColour& from, const wxColour& to, double t)
{
    // b - a is worked out as an int, so it may be negative, and the 0.5 rounds instead of cutting
    // off: from 10 to 15 at 0.5 gives 12.5 + 0.5, stored as 13.
    auto part = [t](unsigned char a, unsigned char b) { return static_cast<unsigned char>(a + (b - a) * t + 0.5); };
    return wxColour(part(from.Red(), to.Red()), part(from.Green(), to.Green()), part(from.Blue(), to.Blue()));
}

// `colour` as drawn on `background`, brightened on a dark one (darkened on a
// light one) until it stands out by `contrast`.
wxColour Standing(const wxColour& colour, const wxColour& background, double contrast)
{
    wxColour drawn = Mix(background, colour, colour.Alpha() / 255.0);
    const wxColour away = THistoryView::Contrast(*wxWHITE, background) > THistoryView::Contrast(*wxBLACK, background)
                              ? *wxWHITE
                              : *wxBLACK;
    // Each step covers a tenth of what is left to the extreme, so after 30 steps about 4 percent
    // remains (0.9 to the 30th). The limit ends the loop on a background where the wanted contrast
    // cannot be reached.
    for (int step = 0; step < 30 && THistoryView::Contrast(drawn, background) < contrast; ++step)
        drawn = Mix(drawn, away, 0.1);
    return drawn;
}

// The colours of the drawing under way, taken from the system when it
// starts (not before the toolkit is up); drawing is the GUI thread's alone.
THistoryView::TLook chart;

// Needs chart to have been filled by SystemLook, since an empty palette would make the remainder a
// division by zero. OnPaint and SavePicture do so before they draw.
const wxColour& Palette(size_t i)
{
    return chart.palette[i % chart.palette.size()];
}

// The GUI thread's own time: a paint's cost apart from the machine's load.
int64_t ThreadCpuUs()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

wxString Utf8(const std::string& text)
{
    return wxString::FromUTF8(DeviceText(text));
}

wxString RangeText(int hours)
{
    // 24 becomes "24 h" and 168 becomes "7 d". PeriodText and the bar title switch from hours to
    // days at the same 48, so the three have to be changed together.
    return hours < 48 ? wxString::Format(_("%d h"), hours) : wxString::Format(_("%d d"), hours / 24);
}

// 1, 2, 5, 10, 20, ...: a grid step that gives at most `lines` lines up to `top`.
uint64_t GridStep(uint64_t top, int lines)
{
    // With top 37 and 4 lines, the steps 1, 2 and 5 reach 4, 8 and 20, too little; 10 reaches 40
    // and is returned. A top of 0 gives 1, so the result is at least 1 and a loop that adds it
    // moves on.
    uint64_t step = 1;
    for (;;) {
        for (uint64_t m : {1, 2, 5})
            if (step * m * static_cast<uint64_t>(lines) >= top)
                return step * m;
        step *= 10;
    }
}

// `text` cut with an ellipsis to fit `width` in the context's font.
wxString FitText(wxGraphicsContext& gc, const wxString& text, double width)
{
    double w = 0;
    double h = 0;
    gc.GetTextExtent(text, &w, &h);
    if (w <= width)
        return text;
    // Characters go one at a time, and each try is measured with the ellipsis in place. If not
    // even the ellipsis fits, it is returned alone, so the result can still be wider than asked.
    wxString cut = text;
    while (!cut.empty()) {
        cut.RemoveLast();
        gc.GetTextExtent(cut + wxString::FromUTF8("\xE2\x80\xA6"), &w, &h);
        if (w <= width)
            break;
    }
    return cut + wxString::FromUTF8("\xE2\x80\xA6");
}

const char* SpanName(THistorySpanKind k)
{
    switch (k) {
    case THistorySpanKind::NoContact:
        return "No contact";
    case THistorySpanKind::ResetsStopped:
        return "Resets stopped";
    case THistorySpanKind::TriggersStopped:
        return "Triggers stopped";
    case THistorySpanKind::Maintenance:
        return "Maintenance";
    }
    return "";
}

}  // namespace

const std::vector<int>& THistoryView::RangeHours()
{
    // A selection index of rangeChoice is an index into this list, since the constructor appends
    // the entries in this order. SetRangeHours refuses a value that is not here.
    static const std::vector<int> hours = {1, 6, 24, 7 * 24, 30 * 24, 90 * 24};
    return hours;
}

double THistoryView::Contrast(const wxColour& a, const wxColour& b)
{
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

THistoryView::TLook THistoryView::SystemLook()
{
    TLook c;
    c.background = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
    c.text = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
    // The fraction says how far the shade lies from the background towards the text: black on
    // white at 0.6 gives a grey of 102. Shades made this way suit a dark theme without a second
    // table.
    c.dim = Mix(c.background, c.text, 0.6);
    c.axis = Mix(c.background, c.text, 0.5);
    c.grid = Mix(c.background, c.text, 0.13);
    c.track = Mix(c.background, c.text, 0.05);
    c.beforeJournal = Mix(c.background, c.text, 0.1);
    c.focus = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
    c.tipBack = wxSystemSettings::GetColour(wxSYS_COLOUR_INFOBK);
    c.tipText = wxSystemSettings::GetColour(wxSYS_COLOUR_INFOTEXT);
    c.bar = Standing(kBar, c.background, MIN_CONTRAST);
    c.reset = Standing(kReset, c.background, MIN_CONTRAST);
    c.noContact = Standing(wxColour(c.dim.Red(), c.dim.Green(), c.dim.Blue(), 150), c.background, MIN_CONTRAST);
    c.resetsStopped = Standing(kResetsStopped, c.background, MIN_CONTRAST);
    c.triggersStopped = Standing(kTriggersStopped, c.background, MIN_CONTRAST);
    // Beneath marks and spans: it stands out less, so that they still do on it.
    c.maintenance = Standing(kMaintenance, c.background, MIN_SHADE_CONTRAST);
    for (const wxColour& p : kPalette)
        c.palette.push_back(Standing(p, c.background, MIN_CONTRAST));
    return c;
}

THistoryView::THistoryView(wxWindow* parent, THistoryHost& h, std::string path)
    : wxPanel(parent, wxID_ANY), host(&h), journalPath(std::move(path)), hours(7 * 24), timer(this)
{
    // The settings may be absent, and then the default of 7 days stays. A stored range that is not
    // on offer is dropped, so hours is a member of RangeHours from here on and the lookup for the
    // selection below finds it.
    if (const TConfig* config = host->HistorySettings()) {
        const int stored = LoadHistoryHours(*config, hours);
        if (std::find(RangeHours().begin(), RangeHours().end(), stored) != RangeHours().end())
            hours = stored;
        all = LoadHistoryAll(*config);
    }
    storedHours = hours;
    storedAll = all;

    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    wxBoxSizer* bar = new wxBoxSizer(wxHORIZONTAL);
    bar->Add(new wxStaticText(this, wxID_ANY, _("Range:")), 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 5);
    rangeChoice = new wxChoice(this, wxID_ANY);
    for (int h : RangeHours())
        rangeChoice->Append(RangeText(h));
    rangeChoice->SetSelection(static_cast<int>(
        std::find(RangeHours().begin(), RangeHours().end(), hours) - RangeHours().begin()));
    bar->Add(rangeChoice, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 10);
    allBox = new wxCheckBox(this, wxID_ANY, _("&Every watchdog in the journal"));
    allBox->SetValue(all);
    bar->Add(allBox, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 10);
    note = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxST_ELLIPSIZE_END);
    bar->Add(note, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 10);
    saveButton = new wxButton(this, wxID_ANY, _("&Save picture..."));
    bar->Add(saveButton, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
    top->Add(bar, 0, wxEXPAND | wxTOP | wxBOTTOM, 3);

    // Its least size is small: the pane gives it what it has, and the
    // drawing fits itself in (a larger least size would cut off its foot).
    canvas = new wxWindow(this, wxID_ANY, wxDefaultPosition, wxSize(200, 60), wxFULL_REPAINT_ON_RESIZE | wxWANTS_CHARS);
    // OnPaint covers the whole canvas with the cached picture. This style stops the system from
    // erasing the background before that, which would flicker at each move of the hover box.
    canvas->SetBackgroundStyle(wxBG_STYLE_PAINT);
    canvas->SetName(_("History chart"));
    top->Add(canvas, 1, wxEXPAND);
    SetSizer(top);

    canvas->Bind(wxEVT_PAINT, &THistoryView::OnPaint, this);
    canvas->Bind(wxEVT_MOTION, &THistoryView::OnMotion, this);
    canvas->Bind(wxEVT_LEAVE_WINDOW, &THistoryView::OnLeave, this);
    canvas->Bind(wxEVT_LEFT_DOWN, &THistoryView::OnClick, this);
    canvas->Bind(wxEVT_KEY_DOWN, &THistoryView::OnKey, this);
    for (const auto type : {wxEVT_SET_FOCUS, wxEVT_KILL_FOCUS})
        canvas->Bind(type, [this](wxFocusEvent& e) {
            canvas->Refresh();
            e.Skip();
        });
    allBox->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& e) {
        SetAllWatchdogs(allBox->GetValue());
        e.Skip();
    });
    rangeChoice->Bind(wxEVT_CHOICE, &THistoryView::OnRangeChoice, this);
    saveButton->Bind(wxEVT_BUTTON, &THistoryView::OnSave, this);
    Bind(wxEVT_TIMER, &THistoryView::OnTimer, this, timer.GetId());
    UpdateNote();
    // Nothing is read here: the first reading waits for a tick or a paint that finds the page
    // shown, so a view nobody opens costs no reading of the journal.
    timer.Start(kTimerMs);
}

THistoryView::~THistoryView()
{
    // The worker uses this object's members, so it has to be joined before they are destroyed.
    // Calling Detach earlier as well does no harm: host is then null, which skips the saving, and
    // the worker is no longer joinable.
    Detach();
}

void THistoryView::Detach()
{
    timer.Stop();
    // Written once, as the window goes: a write of a large settings file on
    // each choice would hold up the GUI thread.
    if (host != nullptr && (hours != storedHours || all != storedAll))
        if (TConfig* config = host->HistorySettings()) {
            if (hours != storedHours)
                SaveHistoryHours(*config, hours);
            if (all != storedAll)
                SaveHistoryAll(*config, all);
        }
    // Cleared before the worker is joined: a result it has already handed to CallAfter may still
    // run later, and finds host null and returns.
    host = nullptr;
    StopWorker();
}

void THistoryView::StopWorker()
{
    // No thread exists until the first Reload, and joining a thread that was not started would
    // throw.
    if (!worker.joinable())
        return;
    {
        // The flag is set under the lock the worker waits with. Set without it, the flag could
        // change between the worker's test and its sleep, the wake-up would be lost and join would
        // wait for ever.
        std::lock_guard<std::mutex> g(jobLock);
        stopping = true;
        cancel = true;  // the reader looks at it every few thousand lines
    }
    jobWake.notify_all();
    worker.join();
}

// ---- Reading -----------------------------------------------------------------------

void THistoryView::Reload()
{
    if (host == nullptr)
        return;
    reading = true;
    cacheValid = false;  // "Reading..." where nothing was read yet
    askedAt = std::chrono::steady_clock::now();
    platform::TFileInfo st;
    int e = 0;
    // Looked at before the reading starts, so lines added meanwhile make JournalChanged say yes
    // later and are picked up by the next reading. -1 stands for a journal that is not there.
    journalSize = platform::PathInfo(journalPath, st, e) ? static_cast<int64_t>(st.size) : -1;
    journalModified = journalSize >= 0 ? st.modifiedNs : -1;
    UpdateNote();
    {
        // The GUI thread never waits for a reading: a newer one replaces
        // the job and ends the one under way.
        std::lock_guard<std::mutex> g(jobLock);
        // The list is fetched here on the GUI thread and travels in the job, so the worker does
        // not touch host. The new generation number makes results of earlier readings, even those
        // already queued, recognisable as stale.
        job = TJob{++generation, hours, all, host->HistoryList(), std::move(retired), source};
        cancel = true;
    }
    jobWake.notify_all();
    if (!worker.joinable())
        worker = std::thread([this] { Work(); });
}

void THistoryView::Work()
{
    // Like the poll workers: on a small machine the GUI thread comes first.
    platform::LowerThreadPriority(kWorkerNice);
    for (;;) {
        TJob mine;
        {
            std::unique_lock<std::mutex> g(jobLock);
            // The condition is tested before sleeping and after each wake-up, so a job posted
            // before the thread got here is not missed and a spurious wake-up does nothing.
            jobWake.wait(g, [this] { return stopping || job.has_value(); });
            if (stopping)
                return;
            mine = std::move(*job);
            job.reset();
            // Cleared under the lock, together with taking the job. Cleared after it, it could
            // wipe out the request of a Reload that came in between, and the outdated reading
            // would run to its end.
            cancel = false;
        }
        mine.retired.reset();  // the reading before last is freed here, not on the GUI thread
        const auto start = std::chrono::steady_clock::now();
        const int64_t now = UnixMs();
        auto next = std::make_shared<TData>();
        // The list's watchdogs are those at its addresses, whatever the
        // journal called them then; they go by the list's names.
        THistoryFilter filter;
        if (!mine.all)
            for (const THistoryHost::TListed& l : mine.list)
                filter.addresses.push_back(l.address);
        std::string error;
        if (!ReadFrom(mine, RangeBounds(now, mine.hours), now, filter, next->history, error)) {
            const uint64_t gen = mine.generation;
            // A reading that was told to stop has not failed, so nothing is reported and the
            // thread goes back to wait for a job.
            if (!cancel)
                CallAfter([this, gen, error] { Fail(gen, error); });
            continue;
        }
        // What was read is incomplete, and whoever cancels also raises the generation or is
        // closing the view, so it is thrown away without a word to the GUI thread.
        if (next->history.cancelled)
            continue;
        next->hours = mine.hours;
        next->all = mine.all;
        next->listed = mine.list.size();
        THistory& h = next->history;
        if (!mine.all && mine.list.empty())
            h.watchdogs.clear();  // an empty filter would have let every one through
        // The map points into mine.list, which lives until the end of this round. emplace keeps
        // the first entry, so of two named watchdogs at one address the first one's name is used.
        std::unordered_map<std::string, const std::string*> listNames;
        for (const THistoryHost::TListed& l : mine.list)
            if (!l.name.empty())
                listNames.emplace(l.address, &l.name);
        for (THistoryWatchdog& w : h.watchdogs) {
            const auto named = listNames.find(w.address);
            if (named != listNames.end())
                w.name = *named->second;
        }
        // Sorted by the name shown, the address standing in for a missing one and settling ties.
        // This has to come before the loops below, as labels, byAddress and resetting all record
        // positions in this order.
        std::stable_sort(h.watchdogs.begin(), h.watchdogs.end(), [](const THistoryWatchdog& a, const THistoryWatchdog& b) {
            const std::string& na = a.name.empty() ? a.address : a.name;
            const std::string& nb = b.name.empty() ? b.address : b.name;
            return na != nb ? na < nb : a.address < b.address;
        });
        for (const std::string& label : HistoryLabels(h.watchdogs))
            next->labels.push_back(Utf8(label));
        next->totals = h.PeriodResets();
        for (size_t i = 0; i < h.watchdogs.size(); ++i) {
            next->byAddress.emplace(h.watchdogs[i].address, i);
            if (h.watchdogs[i].totalResets > 0)
                next->resetting.push_back(i);
        }
        // The biggest first, so that the colours go to those that matter.
        std::stable_sort(next->resetting.begin(), next->resetting.end(), [&h](size_t a, size_t b) {
            // Positions are sorted, not the watchdogs themselves, so the other indexes stay right.
            // Equal totals keep the name order from above. The place in this list is also the
            // colour number in the bars.
            return h.watchdogs[a].totalResets > h.watchdogs[b].totalResets;
        });
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        const uint64_t gen = mine.generation;
        // From here on the GUI thread works with the data; the shared pointer in the closure keeps
        // it alive until then. The generation is tested there and not here, since a newer reading
        // may be asked for before the event is handled.
        CallAfter([this, gen, next, took] {
            if (gen != generation || host == nullptr)
                return;  // a newer reading was asked for meanwhile
            readTime = took;
            Take(next);
        });
    }
}

void THistoryView::Take(std::shared_ptr<TData> next)
{
    // The old data is not freed here: it waits in retired for the next Reload to send it along
    // with the job, since freeing a large history would hold up the GUI thread.
    retired = std::move(data);
    data = std::move(next);
    reading = false;
    failure.clear();
    cacheValid = false;
    openPending = true;
    shownAtMs = SteadyMs();
    // Hits hold positions in the data just replaced. A mouse or key event before the next paint
    // would otherwise look them up in the new data, where they may be out of range.
    hits.clear();
    hoverText.clear();
    UpdateNote();
    canvas->Refresh();
}

bool THistoryView::JournalChanged() const
{
    if (source)
        return true;  // a server's journal: read again after a while, as it cannot be looked at
    platform::TFileInfo st;
    int e = 0;
    // A journal that has gone counts as a change if it was there at the last look. Once a reading
    // has noted its absence, journalSize is -1 and the answer is no, so a missing journal is not
    // read again and again.
    if (!platform::PathInfo(journalPath, st, e))
        return journalSize >= 0;
    return static_cast<int64_t>(st.size) != journalSize || st.modifiedNs != journalModified;
}

void THistoryView::UpdateNote()
{
    wxString text;
    if (!failure.empty() && !data) {
        text = failure;
        if (reading)
            text << _(" (reading again...)");
    } else if (reading && !data) {
        text = _("Reading the event journal...");
    } else if (data) {
        const THistory& h = data->history;
        uint64_t total = 0;
        for (uint64_t t : data->totals)
            total += t;
        // The list's watchdogs are counted whether or not the journal names
        // them; the journal's are those it names.
        const size_t count = data->all ? h.watchdogs.size() : data->listed;
        text = wxString::Format(data->all ? (count == 1 ? _("%zu watchdog in the journal") : _("%zu watchdogs in the journal"))
                                          : (count == 1 ? _("%zu watchdog in the list") : _("%zu watchdogs in the list")),
                                count) +
               ", " +
               wxString::Format(total == 1 ? _("%llu reset in %s") : _("%llu resets in %s"),
                                static_cast<unsigned long long>(total), RangeText(data->hours));
        // Before the journal's first event of a watcher the bars hold only
        // what the devices' own logs told.
        if (h.reachMs == INT64_MAX)
            text << _("; no watcher events in the journal yet: only the devices' own logs");
        else if (!h.ReachesBack())
            text << wxString::Format(_("; the journal begins %s, before that only the devices' logs"),
                                     wxString::FromUTF8(LocalTimeText(h.reachMs)));
        if (!h.problems.empty())
            text << wxString::Format(_("; %zu journal files could not be read"), h.problems.size());
        if (reading)
            text << _(" (reading again...)");
    }
    if (note->GetLabel() != text) {
        note->SetLabel(text);
        note->SetToolTip(text);  // all of it, where the pane cuts it short
    }
}

void THistoryView::OnTimer(wxTimerEvent&)
{
    if (host == nullptr || !IsShownOnScreen())
        return;
    if (!data && !reading && (failure.empty() || SteadyMs() - shownAtMs >= RETRY_AFTER_MS)) {
        Reload();
        return;
    }
    // The time is tested before JournalChanged, which has to look at the file, so that look is
    // taken only when the shown data is old enough.
    if (data && !reading && SteadyMs() - shownAtMs >= RELOAD_AFTER_MS && JournalChanged())
        Reload();
    // Not every toolkit tells of every change of a virtual list's selection.
    if (!selectionDirty && host->HistorySelection() != selection)
        SelectionChanged();
}

void THistoryView::SelectionChanged()
{
    // Taken from the host at the next paint: selecting a thousand rows tells
    // of each, and asking the table costs a walk of it.
    selectionDirty = true;
    cacheValid = false;
    hoverText.clear();
    canvas->Refresh();
}

void THistoryView::SetAllWatchdogs(bool every)
{
    if (every == all)
        return;
    all = every;
    // SetValue raises no checkbox event, so this does not call itself again. When the user clicked
    // the box it already has this value.
    allBox->SetValue(all);
    Reload();
}

void THistoryView::SetRangeHours(int h)
{
    if (std::find(RangeHours().begin(), RangeHours().end(), h) == RangeHours().end() || h == hours)
        return;
    hours = h;
    rangeChoice->SetSelection(static_cast<int>(std::find(RangeHours().begin(), RangeHours().end(), h) -
                                               RangeHours().begin()));
    Reload();
}

void THistoryView::OnRangeChoice(wxCommandEvent& event)
{
    const int at = rangeChoice->GetSelection();
    if (at >= 0 && static_cast<size_t>(at) < RangeHours().size())
        SetRangeHours(RangeHours()[static_cast<size_t>(at)]);
    event.Skip();
}

// ---- Pointer ----------------------------------------------------------------------

int THistoryView::HitRank(const THit& hit) const
{
    // Ranks decide between hits that overlap: 2 for a mark, 1 for a bar or an ordinary span, 0 for
    // maintenance, which fills the whole row and would otherwise hide what lies on it.
    if (hit.kind == THit::Mark)
        return 2;
    if (hit.kind == THit::Span &&
        data->history.watchdogs[hit.watchdog].spans[hit.item].kind == THistorySpanKind::Maintenance)
        return 0;
    return 1;
}

wxString THistoryView::HoverText(wxPoint point) const
{
    if (!data)
        return wxString();
    const THit* best = nullptr;
    for (const THit& hit : hits) {
        if (!hit.rect.Contains(wxPoint2DDouble(point.x, point.y)))
            continue;
        // A mark lies over the spans of its row, and they over maintenance.
        if (best == nullptr || HitRank(hit) > HitRank(*best))
            best = &hit;
    }
    return best == nullptr ? wxString() : HitText(*best);
}

wxString THistoryView::HitText(const THit& hit) const
{
    const THistory& h = data->history;
    // The meaning of hit.item depends on the kind: the period for a bar, the place in resets for a
    // mark, the place in spans for a span. The watchdog field is not used for a bar.
    if (hit.kind == THit::Bar) {
        const size_t p = hit.item;
        wxString text = wxString::Format(data->totals[p] == 1 ? _("%s: %llu reset") : _("%s: %llu resets"), PeriodText(p, true),
                                         static_cast<unsigned long long>(data->totals[p]));
        std::vector<std::pair<uint64_t, size_t>> who;
        for (size_t i : data->resetting)
            if (h.watchdogs[i].periods[p].resets > 0)
                who.emplace_back(h.watchdogs[i].periods[p].resets, i);
        // The largest counts of this period come first. Watchdogs with equal counts keep the order
        // of resetting, so the one with more resets over the whole range leads.
        std::stable_sort(who.begin(), who.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        for (size_t k = 0; k < who.size() && k < 6; ++k)
            text << "\n" << data->labels[who[k].second] << ": " << who[k].first;
        if (who.size() > 6)
            text << "\n" << wxString::Format(_("and %zu more"), who.size() - 6);
        // Judged by the start of the period, so one in which the journal begins part of the way
        // through also gets the remark: its first part rests on the devices' logs.
        if (h.bounds[p] < h.JournalFromMs())
            text << "\n"
                 << (h.reachMs == INT64_MAX
                         ? _("Before the journal: only the devices' own logs")
                         : wxString::Format(_("Before the journal (from %s): only the devices' own logs"),
                                            wxString::FromUTF8(LocalTimeText(h.reachMs))));
        if (!who.empty())
            text << "\n" << _("Click (or Enter) to select them in the table");
        return text;
    }
    const THistoryWatchdog& w = h.watchdogs[hit.watchdog];
    const wxString& label = data->labels[hit.watchdog];
    if (hit.kind == THit::Mark) {
        const THistoryMark& m = w.resets[hit.item];
        wxString text = label + "\n" + wxString::FromUTF8(LocalTimeText(m.unixMs)) + "  " + Utf8(m.text);
        if (m.resets > 1)
            text << "\n" << wxString::Format(_("%llu resets"), static_cast<unsigned long long>(m.resets));
        return text;
    }
    const THistorySpan& sp = w.spans[hit.item];
    return label + "\n" + wxGetTranslation(SpanName(sp.kind)) + ": " + wxString::FromUTF8(LocalTimeText(sp.fromMs)) +
           " - " + (sp.open ? _("now") : wxString::FromUTF8(LocalTimeText(sp.toMs))) + (sp.text.empty() ? "" : "\n") +
           Utf8(sp.text);
}

// ---- Keyboard ---------------------------------------------------------------------

std::vector<const THistoryView::THit*> THistoryView::KeyRowHits(int row) const
{
    // Row -1 stands for the bars; 0 and up are places in drawnRows, the time lines on screen, and
    // not watchdog indexes. A row beyond them gives an empty list.
    std::vector<const THit*> out;
    if (row >= 0 && static_cast<size_t>(row) >= drawnRows.size())
        return out;
    for (const THit& hit : hits)
        if (row < 0 ? hit.kind == THit::Bar : hit.kind != THit::Bar && hit.watchdog == drawnRows[static_cast<size_t>(row)])
            out.push_back(&hit);
    // Hits are stored with a row's spans before its marks, so they are put in order of their left
    // edge here for the arrow keys to step through time. The stable sort leaves a span before a
    // mark with the same edge.
    std::stable_sort(out.begin(), out.end(), [](const THit* a, const THit* b) { return a->rect.m_x < b->rect.m_x; });
    return out;
}

const THistoryView::THit* THistoryView::KeyHit() const
{
    const std::vector<const THit*> row = KeyRowHits(keyRow);
    // A redraw can leave fewer items in the row than keyItem says, so the index is limited at each
    // use. The test for an empty row has to come first, as size() - 1 would wrap round.
    return row.empty() ? nullptr : row[std::min(keyItem, row.size() - 1)];
}

wxString THistoryView::KeyText() const
{
    const THit* hit = data ? KeyHit() : nullptr;
    return hit == nullptr ? wxString() : HitText(*hit);
}

void THistoryView::OnKey(wxKeyEvent& event)
{
    if (!data) {
        event.Skip();
        return;
    }
    const int rows = static_cast<int>(drawnRows.size());
    // Across a row the choice moves from item to item; between rows it keeps
    // its place in time as near as the other row allows.
    const THit* was = KeyHit();
    auto nearest = [this](int row, double x) {
        const std::vector<const THit*> hitsOfRow = KeyRowHits(row);
        size_t best = 0;
        for (size_t k = 0; k < hitsOfRow.size(); ++k)
            if (std::abs(hitsOfRow[k]->rect.GetCentre().m_x - x) < std::abs(hitsOfRow[best]->rect.GetCentre().m_x - x))
                best = k;
        return best;
    };
    const size_t count = KeyRowHits(keyRow).size();
    switch (event.GetKeyCode()) {
    case WXK_LEFT:
        // Limits first, then steps: with 4 items and keyItem left at 9, it becomes 3 and then 2,
        // so one press has a visible effect.
        keyItem = std::min(keyItem, count > 0 ? count - 1 : 0);
        if (keyItem > 0)
            --keyItem;
        break;
    case WXK_RIGHT:
        keyItem = count == 0 ? 0 : std::min(keyItem + 1, count - 1);
        break;
    case WXK_HOME:
        keyItem = 0;
        break;
    case WXK_END:
        keyItem = count == 0 ? 0 : count - 1;
        break;
    case WXK_UP:
    case WXK_DOWN: {
        // Rows run from -1, the bars, down to the last time line. Up from the bars gives -2, and
        // down from the last gives rows; both fail the test after the loop and leave the choice
        // where it was.
        int row = keyRow + (event.GetKeyCode() == WXK_DOWN ? 1 : -1);
        // A time line with nothing on it is passed over.
        while (row >= 0 && row < rows && KeyRowHits(row).empty())
            row += event.GetKeyCode() == WXK_DOWN ? 1 : -1;
        if (row < -1 || row >= rows)
            break;
        const double x = was != nullptr ? was->rect.GetCentre().m_x : 0;
        keyRow = row;
        keyItem = nearest(row, x);
        break;
    }
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
    case WXK_SPACE:
        // Only bars react to a click, so on a mark or span the key does nothing. Going through
        // ClickAt gives the keyboard the same effect as the mouse.
        if (was != nullptr && was->kind == THit::Bar) {
            const wxPoint2DDouble c = was->rect.GetCentre();
            ClickAt(wxPoint(static_cast<int>(c.m_x), static_cast<int>(c.m_y)));
        }
        break;
    case WXK_TAB:
        // The canvas takes every key: Tab still leaves it.
        canvas->Navigate(event.ShiftDown() ? wxNavigationKeyEvent::IsBackward : wxNavigationKeyEvent::IsForward);
        return;
    default:
        event.Skip();
        return;
    }
    hoverText.clear();  // the keyboard's choice is shown instead
    canvas->Refresh();
}

long THistoryView::BarAt(wxPoint point) const
{
    // A bar's area is its period's slot over the full height of the plot, so a click above a short
    // bar, or in a period without resets, still finds its period.
    for (const THit& hit : hits)
        if (hit.kind == THit::Bar && hit.rect.Contains(wxPoint2DDouble(point.x, point.y)))
            return static_cast<long>(hit.item);
    return -1;
}

wxPoint THistoryView::BarCentre(size_t period) const
{
    for (const THit& hit : hits)
        if (hit.kind == THit::Bar && hit.item == period) {
            const wxPoint2DDouble c = hit.rect.GetCentre();
            return wxPoint(static_cast<int>(c.m_x), static_cast<int>(c.m_y));
        }
    return wxPoint(-1, -1);
}

wxPoint THistoryView::MarkCentre(const std::string& address, size_t mark) const
{
    const auto found = data ? data->byAddress.find(address) : std::unordered_map<std::string, size_t>::const_iterator();
    if (!data || found == data->byAddress.end())
        return wxPoint(-1, -1);
    for (const THit& hit : hits)
        if (hit.kind == THit::Mark && hit.watchdog == found->second && hit.item == mark) {
            const wxPoint2DDouble c = hit.rect.GetCentre();
            return wxPoint(static_cast<int>(c.m_x), static_cast<int>(c.m_y));
        }
    return wxPoint(-1, -1);
}

void THistoryView::ClickAt(wxPoint point)
{
    const long p = BarAt(point);
    if (p < 0 || !data || host == nullptr)
        return;
    std::vector<std::string> addresses;
    for (size_t i : data->resetting)
        if (data->history.watchdogs[i].periods[static_cast<size_t>(p)].resets > 0)
            addresses.push_back(data->history.watchdogs[i].address);
    // A period without resets gives an empty list, and the selection in the table is then left as
    // it was.
    if (addresses.empty())
        return;
    host->SelectForHistory(addresses);
    // Called here as well, so that the time lines follow the click at once and do not wait for the
    // table to report its new selection.
    SelectionChanged();
}

void THistoryView::OnMotion(wxMouseEvent& event)
{
    const wxString text = HoverText(event.GetPosition());
    // The box follows the pointer, so while there is text each move needs a repaint. Moving where
    // nothing is hit leaves both texts empty and costs none.
    if (text != hoverText || (!text.empty() && event.GetPosition() != hoverAt)) {
        hoverText = text;
        hoverAt = event.GetPosition();
        canvas->Refresh();
    }
    event.Skip();
}

void THistoryView::OnLeave(wxMouseEvent& event)
{
    if (!hoverText.empty()) {
        hoverText.clear();
        canvas->Refresh();
    }
    event.Skip();
}

void THistoryView::OnClick(wxMouseEvent& event)
{
    ClickAt(event.GetPosition());
    event.Skip();
}

// ---- Picture ---------------------------------------------------------------------

bool THistoryView::SavePicture(const wxString& path, wxString& error)
{
    const wxSize size = canvas->GetClientSize();
    if (size.x <= 0 || size.y <= 0) {
        error = _("the view has no size");
        return false;
    }
    wxBitmap bitmap(size, 24);
    {
        // The inner block ends before the bitmap is saved: the graphics context goes first, then
        // the DC, which lets go of the bitmap. Saving while it is still selected could miss what
        // was drawn.
        wxMemoryDC dc(bitmap);
        chart = SystemLook();
        dc.SetBackground(wxBrush(chart.background));
        dc.Clear();
        std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
        if (!gc) {
            error = _("no graphics context");
            return false;
        }
        // Drawn afresh instead of saving the cache, which may be out of date. With false, Draw
        // leaves hits and drawnRows alone, so pointer and keyboard keep working on the chart on
        // screen.
        Draw(*gc, size, false);
    }
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr)
        wxImage::AddHandler(new wxPNGHandler);
    wxLogNull quiet;  // the reason goes to the caller, not to a dialog
    if (!bitmap.SaveFile(path, wxBITMAP_TYPE_PNG)) {
        error = wxString::Format(_("%s cannot be written"), path);
        return false;
    }
    return true;
}

void THistoryView::OnSave(wxCommandEvent& event)
{
    wxFileDialog dialog(this, _("Save picture"), wxEmptyString,
                        wxString::Format("sentrova-history-%s.png", wxString::FromUTF8(LocalDateText(UnixMs()))),
                        _("PNG pictures (*.png)|*.png"), wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() == wxID_OK) {
        wxString error;
        if (!SavePicture(dialog.GetPath(), error))
            wxMessageBox(error, _("Save picture"), wxOK | wxICON_ERROR, this);
    }
    event.Skip();
}

// ---- Drawing ---------------------------------------------------------------------

void THistoryView::OnPaint(wxPaintEvent&)
{
    const auto start = std::chrono::steady_clock::now();
    const int64_t cpuStart = ThreadCpuUs();
    const wxSize size = canvas->GetClientSize();
    chart = SystemLook();
    // The charts are drawn once into a picture that paints reuse: moving the
    // pointer only draws the hover box over it.
    const bool resized = !cache.IsOk() || cache.GetSize() != size;
    if (!cacheValid || resized) {
        if (resized)
            cache.Create(std::max(1, size.x), std::max(1, size.y), 24);
        wxMemoryDC mdc(cache);
        mdc.SetBackground(wxBrush(chart.background));  // as in the saved picture
        mdc.Clear();
        std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(mdc));
        if (gc)
            Draw(*gc, size, true);
        // The graphics context draws through the DC and may hold work back until it is destroyed,
        // so it goes before the bitmap is taken out of the DC and shown.
        gc.reset();
        mdc.SelectObject(wxNullBitmap);
        cacheValid = true;
    }
    if (keyRow >= static_cast<int>(drawnRows.size()))
        keyRow = -1;  // that time line is no longer drawn
    wxPaintDC dc(canvas);
    dc.DrawBitmap(cache, 0, 0);
    const bool focused = wxWindow::FindFocus() == canvas;
    if (!hoverText.empty() || focused) {
        std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
        // The hover box takes precedence: the keyboard's choice keeps its frame but shows its text
        // just when no hover text is there, so two boxes do not cover each other.
        if (gc && focused)
            DrawKeyChoice(*gc, size, hoverText.empty());
        if (gc && !hoverText.empty())
            DrawHover(*gc, size);
    }
    longestPaint = std::max(longestPaint, std::chrono::duration_cast<std::chrono::microseconds>(
                                              std::chrono::steady_clock::now() - start));
    longestPaintCpu = std::max(longestPaintCpu, std::chrono::microseconds(ThreadCpuUs() - cpuStart));
    if (data) {
        ++dataPaints;
        if (openPending) {
            openPending = false;
            openTime =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - askedAt);
        }
    } else if (!reading && host != nullptr) {
        // Shown for the first time: the journal is read now, not before
        // anybody looks.
        CallAfter([this] {
            if (!data && !reading)
                Reload();
        });
    }
}

std::vector<size_t> THistoryView::SelectedWatchdogs(size_t& unknown) const
{
    std::vector<size_t> out;
    unknown = 0;
    if (!data)
        return out;
    // The indexes come out in the order of the selection, which is thus the order of the time
    // lines. An address with no events in the data is counted, so the page can say that it has no
    // line.
    for (const std::string& address : selection) {
        const auto found = data->byAddress.find(address);
        if (found != data->byAddress.end())
            out.push_back(found->second);
        else
            ++unknown;
    }
    return out;
}

wxString THistoryView::PeriodText(size_t p, bool full) const
{
    const int64_t at = data->history.bounds[p];
    const std::string text = LocalTimeText(at);  // "2026-12-14 08:00:00"
    // Cut by position from the fixed layout shown above: the first 16 characters give "2026-12-14
    // 08:00" and 5 from place 11 give "08:00"; for days they are "2026-12-14" and "12-14". A
    // change of LocalTimeText's layout would break this.
    if (data->hours < 48)
        return wxString::FromUTF8(full ? text.substr(0, 16) : text.substr(11, 5));
    return wxString::FromUTF8(full ? text.substr(0, 10) : text.substr(5, 5));
}

double THistoryView::TimeX(int64_t ms, double x0, double width) const
{
    const std::vector<int64_t>& b = data->history.bounds;
    const size_t n = b.size() - 1;
    // Times outside the range are held at its edges, so a span that began earlier starts at the
    // left edge. It also keeps the index below from running out of the bounds.
    if (ms <= b.front())
        return x0;
    if (ms >= b.back())
        return x0 + width;
    // Each period gets the same width whatever its length, so a day of 23 hours lines up with the
    // bars. Example: 4 periods over 400 pixels, a time half way through the third: p is 2, within
    // is 0.5, and the result is x0 + 250. A time equal to a bound belongs to the period that
    // starts there.
    const size_t p = static_cast<size_t>(std::upper_bound(b.begin(), b.end(), ms) - b.begin()) - 1;
    const double within = static_cast<double>(ms - b[p]) / static_cast<double>(b[p + 1] - b[p]);
    return x0 + (static_cast<double>(p) + within) * width / static_cast<double>(n);
}

void THistoryView::Draw(wxGraphicsContext& gc, wxSize size, bool onScreen)
{
    if (selectionDirty && host != nullptr) {
        selection = host->HistorySelection();
        selectionDirty = false;
    }
    collecting = onScreen;
    if (onScreen)
        hits.clear();
    wxFont font = GetFont();
    gc.SetFont(font, chart.text);
    double tw = 0;
    double th = 0;
    gc.GetTextExtent("Mg", &tw, &th);
    // This return protects what follows: DrawBars reads bounds[1] and the slot width divides by
    // the number of periods.
    if (!data || data->history.Periods() == 0) {
        gc.SetFont(font, chart.dim);
        gc.DrawText(!failure.empty() ? failure : reading ? _("Reading the event journal...") : _("Nothing read yet."), kPad,
                    kPad);
        return;
    }
    const THistory& h = data->history;

    size_t unknown = 0;
    const std::vector<size_t> selected = SelectedWatchdogs(unknown);
    const double legendHeight = th + 8;
    // The bars need their title, the counts over them, a plot of a few
    // lines' height and the periods below; the time lines their title, a
    // row and the line saying how many more there are. The bars give up
    // height down to their least, so that one time line fits.
    const double barsLeast = 6 * th + 16;
    const double linesLeast = 2 * th + 6 + kRowHeight + kRowGap + kPad;
    const double room = size.y - 2 * kPad - legendHeight;
    // With th 16 and a height of 400, room is 360. Nothing selected: 360 - 32 - 16 = 312 for the
    // bars. With a selection: 45 percent is 180, within 112 to 280, and under the 291 that leave
    // one row, so 180 stays.
    const double barsHeight =
        selection.empty() ? std::max(barsLeast, room - 2 * th - 2 * kPad)
                          : std::max(barsLeast, std::min(std::clamp(size.y * 0.45, barsLeast, 280.0), room - linesLeast));
    // The names' column: as wide as the widest of the rows that fit (a
    // thousand selected are not all measured), within bounds.
    const size_t fit = static_cast<size_t>(std::max(0.0, (room - barsHeight - 2 * th - 6) / (kRowHeight + kRowGap)));
    double nameWidth = 60;
    for (size_t k = 0; k < selected.size() && k <= fit; ++k) {
        double w = 0;
        gc.GetTextExtent(data->labels[selected[k]], &w, &th);
        nameWidth = std::max(nameWidth, w + 10);
    }
    // Long names may take at most 22 percent of the canvas, or 80 pixels on a narrow one;
    // DrawTimeLines cuts them with an ellipsis to fit.
    nameWidth = std::min(nameWidth, std::max(80.0, size.x * 0.22));
    const double x0 = kPad + nameWidth;
    const double width = std::max(40.0, size.x - x0 - kPad);
    DrawBars(gc, x0, kPad, width, barsHeight);
    DrawTimeLines(gc, x0, kPad + barsHeight + kPad, width, room - barsHeight, nameWidth);

    // The legend, at the foot.
    double x = kPad;
    const double y = size.y - legendHeight + 4;
    // Each call draws one entry at x and then moves x past it, so the order of the calls is the
    // order on the page. A hollow triangle matches the device-logged marks that DrawTimeLineMarks
    // merely outlines.
    auto swatch = [&](const wxColour& colour, const wxString& text, bool mark, bool hollow) {
        gc.SetPen(mark ? wxPen(colour, 2) : *wxTRANSPARENT_PEN);
        gc.SetBrush(mark ? (hollow ? *wxTRANSPARENT_BRUSH : wxBrush(colour)) : wxBrush(colour));
        if (mark) {
            wxGraphicsPath p = gc.CreatePath();
            p.MoveToPoint(x + 5, y + 1);
            p.AddLineToPoint(x + 10, y + th - 1);
            p.AddLineToPoint(x, y + th - 1);
            p.CloseSubpath();
            gc.DrawPath(p);
        } else {
            gc.DrawRectangle(x, y + 2, 14, th - 4);
        }
        gc.SetFont(font, chart.dim);
        double w = 0;
        gc.GetTextExtent(text, &w, &th);
        gc.DrawText(text, x + 18, y);
        x += 18 + w + 16;
    };
    swatch(chart.reset, _("reset"), true, false);
    swatch(chart.reset, _("reset in the device's log"), true, true);
    swatch(chart.noContact, _("no contact"), false, false);
    swatch(chart.resetsStopped, _("resets stopped"), false, false);
    swatch(chart.triggersStopped, _("triggers stopped"), false, false);
    swatch(chart.maintenance, _("maintenance"), false, false);
    // The same test decides in DrawBars whether the shade is drawn, so the legend explains it
    // exactly when it is there.
    if (h.JournalFromMs() > h.bounds.front())
        swatch(chart.beforeJournal, _("before the journal: the devices' own logs only"), false, false);
}

void THistoryView::DrawHover(wxGraphicsContext& gc, wxSize size)
{
    DrawBox(gc, size, hoverText, hoverAt);
}

// The focus shows as a frame round the canvas, the keyboard's choice as a
// frame round its bar or mark, with what hovering there would show.
void THistoryView::DrawKeyChoice(wxGraphicsContext& gc, wxSize size, bool withText)
{
    gc.SetBrush(*wxTRANSPARENT_BRUSH);
    gc.SetPen(wxPen(chart.focus, 2));
    gc.DrawRectangle(1, 1, size.x - 2, size.y - 2);
    const THit* hit = KeyHit();
    if (hit == nullptr)
        return;
    gc.SetPen(wxPen(chart.text, 2));
    gc.DrawRectangle(hit->rect.m_x, hit->rect.m_y, hit->rect.m_width, hit->rect.m_height);
    const wxPoint2DDouble at = hit->rect.GetCentre();
    if (withText)
        DrawBox(gc, size, HitText(*hit), wxPoint(static_cast<int>(at.m_x), static_cast<int>(at.m_y)));
}

// Serves both the pointer's hover text and the keyboard's choice. Inside, hoverAt is the point
// passed in and hides the member of that name, which would be where the pointer last was.
void THistoryView::DrawBox(wxGraphicsContext& gc, wxSize size, const wxString& text, wxPoint at)
{
    // The box, beside the point and inside the canvas.
    const wxPoint hoverAt = at;
    double th = 0;
    gc.SetFont(GetFont(), chart.tipText);
    // The null character turns off wxSplit's escape handling, so a backslash in a device's text is
    // kept and does not join two lines.
    wxArrayString lines = wxSplit(text, '\n', '\0');
    double bw = 0;
    for (const wxString& line : lines) {
        double w = 0;
        gc.GetTextExtent(line, &w, &th);
        bw = std::max(bw, w);
    }
    bw += 12;
    const double bh = lines.size() * th + 8;
    double bx = hoverAt.x + 14;
    double by = hoverAt.y + 14;
    // Too far right or down, the box moves to the other side of the point: at 550 on a canvas 600
    // wide, a box of 120 would reach 684, so it starts at 416. It is held at 2 or more, so its
    // beginning stays visible.
    if (bx + bw > size.x - 2)
        bx = std::max(2.0, hoverAt.x - 14 - bw);
    if (by + bh > size.y - 2)
        by = std::max(2.0, hoverAt.y - 14 - bh);
    gc.SetPen(wxPen(chart.axis));
    gc.SetBrush(wxBrush(chart.tipBack));
    gc.DrawRectangle(bx, by, bw, bh);
    for (size_t i = 0; i < lines.size(); ++i)
        gc.DrawText(lines[i], bx + 6, by + 4 + i * th);
}

void THistoryView::DrawBars(wxGraphicsContext& gc, double x0, double y0, double width, double height)
{
    wxFont font = GetFont();
    double th = 0;
    double tw = 0;
    gc.GetTextExtent("Mg", &tw, &th);
    uint64_t total = 0;
    uint64_t top = 0;
    for (uint64_t t : data->totals) {
        total += t;
        top = std::max(top, t);
    }

    gc.SetFont(font.Bold(), chart.text);
    const THistory& h = data->history;
    const int64_t stepMs = h.bounds[1] - h.bounds[0];
    const wxString title =
        data->hours >= 48 ? wxString::Format(_("Resets per day, last %s: %llu in total"), RangeText(data->hours),
                                             static_cast<unsigned long long>(total))
        : stepMs >= 3600000
            ? wxString::Format(_("Resets per hour, last %s: %llu in total"), RangeText(data->hours),
                               static_cast<unsigned long long>(total))
            : wxString::Format(_("Resets per %lld minutes, last %s: %llu in total"),
                               static_cast<long long>(stepMs / 60000), RangeText(data->hours),
                               static_cast<unsigned long long>(total));
    gc.DrawText(title, kPad, y0);

    // Colours per watchdog when few reset; the legend beside the title.
    const bool stacked = !data->resetting.empty() && data->resetting.size() <= kStackedMax;
    if (stacked)
        DrawBarLegend(gc, title, x0 + width, y0, th);

    TBarPlot plot;
    plot.x0 = x0;
    plot.top = y0 + 2 * th + 12;  // the title, and room for the tallest bar's count
    plot.bottom = y0 + height - th - 4;
    plot.height = std::max(10.0, plot.bottom - plot.top);
    plot.slot = width / static_cast<double>(data->history.Periods());
    const uint64_t step = GridStep(std::max<uint64_t>(top, 1), 4);
    // Rounds the largest count up to a whole number of steps: 37 with step 10 gives 40. A range
    // without resets is treated as a largest count of 1, so the scale does not become 0.
    plot.scaleTop = ((std::max<uint64_t>(top, 1) + step - 1) / step) * step;

    // Where the journal had not begun, the bars are the devices' own logs
    // alone: that part of the plot is shaded, and the legend says so.
    const int64_t journalFrom = h.JournalFromMs();
    if (journalFrom > h.bounds.front()) {
        const double xEnd = TimeX(journalFrom, x0, width);
        gc.SetPen(*wxTRANSPARENT_PEN);
        gc.SetBrush(wxBrush(chart.beforeJournal));
        gc.DrawRectangle(x0, plot.top - th - 2, xEnd - x0, plot.bottom - plot.top + th + 2);
    }
    gc.SetFont(font, chart.dim);
    for (uint64_t v = 0; v <= plot.scaleTop; v += step) {
        const double y = plot.Y(static_cast<double>(v));
        gc.SetPen(wxPen(v == 0 ? chart.axis : chart.grid));
        gc.StrokeLine(x0, y, x0 + width, y);
        const wxString label = wxString::Format("%llu", static_cast<unsigned long long>(v));
        double w = 0;
        gc.GetTextExtent(label, &w, &th);
        gc.DrawText(label, x0 - 6 - w, y - th / 2);
    }
    DrawBarColumns(gc, plot, top, stacked);
}

// Leaves `th` at the height of the last text measured, as the plot below
// is placed by it.
void THistoryView::DrawBarLegend(wxGraphicsContext& gc, const wxString& title, double right, double y0, double& th)
{
    double tx = 0;
    gc.GetTextExtent(title, &tx, &th);
    double x = kPad + tx + 20;
    gc.SetFont(GetFont(), chart.dim);
    for (size_t k = 0; k < data->resetting.size(); ++k) {
        const wxString name = FitText(gc, data->labels[data->resetting[k]], 140);
        double w = 0;
        gc.GetTextExtent(name, &w, &th);
        // Names run from the most resets down, so what no longer fits is the least important; the
        // rest is left out rather than wrapped.
        if (x + 16 + w > right)
            break;
        gc.SetPen(*wxTRANSPARENT_PEN);
        gc.SetBrush(wxBrush(Palette(k)));
        gc.DrawRectangle(x, y0 + 3, 10, th - 6);
        gc.DrawText(name, x + 14, y0);
        x += 14 + w + 14;
    }
}

void THistoryView::DrawBarColumns(wxGraphicsContext& gc, const TBarPlot& plot, uint64_t top, bool stacked)
{
    const THistory& h = data->history;
    const size_t n = h.Periods();
    const wxFont font = GetFont();
    const double slot = plot.slot;
    double th = 0;
    // Counts over the bars only where the largest fits: measured once.
    double countWidth = 0;
    gc.GetTextExtent(wxString::Format("%llu", static_cast<unsigned long long>(top)), &countWidth, &th);
    const bool counts = countWidth <= slot - 2;
    // 28 percent of the slot stays free as a gap, and a bar is at least 1 pixel wide, however many
    // periods there are.
    const double barWidth = std::max(1.0, slot * 0.72);
    double labelWidth = 0;
    gc.GetTextExtent(PeriodText(0, false), &labelWidth, &th);
    // Labels are thinned out so that they do not run together: a label of 40 pixels on slots of 12
    // needs 50 / 12, rounded up to 5, so every fifth period is named.
    const size_t every = std::max<size_t>(1, static_cast<size_t>(std::ceil((labelWidth + 10) / slot)));
    // One path per colour, filled once: a thousand small fills would cost
    // the GUI thread far more than the drawing itself.
    std::vector<wxGraphicsPath> fills;
    for (size_t k = 0; k < (stacked ? data->resetting.size() : 1); ++k)
        fills.push_back(gc.CreatePath());
    gc.SetFont(font, chart.text);
    for (size_t p = 0; p < n; ++p) {
        const double x = plot.x0 + p * slot + (slot - barWidth) / 2;
        const uint64_t sum = data->totals[p];
        if (sum > 0) {
            if (stacked) {
                // below is the sum already stacked: with counts of 3 and 2, the first part runs
                // from 0 to 3 and the second from 3 to 5.
                double below = 0;
                for (size_t k = 0; k < data->resetting.size(); ++k) {
                    const uint64_t v = h.watchdogs[data->resetting[k]].periods[p].resets;
                    if (v == 0)
                        continue;
                    const double yTop = plot.Y(below + static_cast<double>(v));
                    fills[k].AddRectangle(x, yTop, barWidth, plot.Y(below) - yTop);
                    below += static_cast<double>(v);
                }
            } else {
                const double yTop = plot.Y(static_cast<double>(sum));
                fills[0].AddRectangle(x, yTop, barWidth, plot.bottom - yTop);
            }
            if (counts) {
                const wxString count = wxString::Format("%llu", static_cast<unsigned long long>(sum));
                double w = 0;
                gc.GetTextExtent(count, &w, &th);
                gc.DrawText(count, x + barWidth / 2 - w / 2, plot.Y(static_cast<double>(sum)) - th - 1);
            }
        }
        // Recorded for empty periods as well, over the whole slot, so the pointer can tell of a
        // period with 0 resets and the arrow keys step through time without gaps.
        if (collecting)
            hits.push_back(
                {THit::Bar, wxRect2DDouble(plot.x0 + p * slot, plot.top, slot, plot.bottom - plot.top), 0, p});
    }
    gc.SetPen(*wxTRANSPARENT_PEN);
    for (size_t k = 0; k < fills.size(); ++k) {
        gc.SetBrush(wxBrush(stacked ? Palette(k) : chart.bar));
        gc.FillPath(fills[k], wxWINDING_RULE);
    }
    gc.SetFont(font, chart.dim);
    for (size_t p = 0; p < n; p += every) {
        const wxString label = PeriodText(p, false);
        double w = 0;
        gc.GetTextExtent(label, &w, &th);
        gc.DrawText(label, plot.x0 + p * slot + slot / 2 - w / 2, plot.bottom + 3);
    }
}

void THistoryView::DrawTimeLines(wxGraphicsContext& gc, double x0, double y0, double width, double height,
                                 double nameWidth)
{
    wxFont font = GetFont();
    double th = 0;
    double tw = 0;
    gc.GetTextExtent("Mg", &tw, &th);
    size_t unknown = 0;
    const std::vector<size_t> selected = SelectedWatchdogs(unknown);

    // Emptied before the early return below, so that with nothing selected the keyboard is left
    // with the bars alone. A drawing for a saved picture leaves the rows of the screen in place.
    if (collecting)
        drawnRows.clear();
    gc.SetFont(font.Bold(), chart.text);
    if (selection.empty()) {
        gc.DrawText(_("Time lines: select watchdogs in the table (or click a bar)"), kPad, y0);
        return;
    }
    gc.DrawText(selection.size() == 1 ? _("Time line of the selected watchdog")
                                      : wxString::Format(_("Time lines of the %zu selected watchdogs"), selection.size()),
                kPad, y0);
    double y = y0 + th + 6;
    const double bottom = y0 + height;
    size_t drawn = 0;
    for (size_t i : selected) {
        // One text height is kept free under the rows for the line that says how many are left
        // out.
        if (y + kRowHeight > bottom - th)
            break;
        gc.SetFont(font, chart.text);
        gc.DrawText(FitText(gc, data->labels[i], nameWidth - 10), kPad, y + (kRowHeight - th) / 2);
        gc.SetPen(*wxTRANSPARENT_PEN);
        gc.SetBrush(wxBrush(chart.track));
        gc.DrawRectangle(x0, y, width, kRowHeight);
        // Later drawing covers earlier, so the order matters: the track, the spans on it, the
        // marks on top.
        DrawTimeLineSpans(gc, i, x0, y, width);
        DrawTimeLineMarks(gc, i, x0, y, width);
        y += kRowHeight + kRowGap;
        ++drawn;
        if (collecting)
            drawnRows.push_back(i);
    }
    const size_t more = selected.size() - drawn;
    if (more > 0 || unknown > 0) {
        wxString text;
        if (more > 0)
            text << wxString::Format(_("and %zu more (make the pane taller)"), more);
        if (unknown > 0)
            text << (text.empty() ? "" : "; ")
                 << wxString::Format(_("%zu without events in the journal"), unknown);
        gc.SetFont(font, chart.dim);
        gc.DrawText(text, kPad, y);
    }
}

// Maintenance shades the whole row, beneath the rest. The other spans lie
// in three bands: contact on top, resets stopped in the middle, triggers
// stopped below, so that overlapping spans stay apart. One path per band,
// each drawn once.
void THistoryView::DrawTimeLineSpans(wxGraphicsContext& gc, size_t watchdog, double x0, double y, double width)
{
    const THistoryWatchdog& w = data->history.watchdogs[watchdog];
    const double band = kRowHeight / 3;
    wxGraphicsPath bands[3] = {gc.CreatePath(), gc.CreatePath(), gc.CreatePath()};
    wxGraphicsPath maintenance = gc.CreatePath();
    for (size_t s = 0; s < w.spans.size(); ++s) {
        const THistorySpan& span = w.spans[s];
        const double a = TimeX(span.fromMs, x0, width);
        // A very short span would vanish: on 700 pixels for 7 days a pixel is about 14 minutes, so
        // a loss of contact of five minutes is widened to 2 pixels.
        const double b = std::max(a + 2, TimeX(span.toMs, x0, width));
        wxRect2DDouble area(a, y, b - a, kRowHeight);
        if (span.kind == THistorySpanKind::Maintenance) {
            maintenance.AddRectangle(a, y, b - a, kRowHeight);
        } else {
            // The kind's number picks the band, so NoContact, ResetsStopped and TriggersStopped
            // have to be 0, 1 and 2, as the colours in the loop below assume. A further kind would
            // index past the three paths unless it gets a branch of its own as Maintenance has.
            const int k = static_cast<int>(span.kind);
            area = wxRect2DDouble(a, y + k * band, b - a, band);
            bands[k].AddRectangle(area.m_x, area.m_y, area.m_width, area.m_height);
        }
        if (collecting)
            hits.push_back({THit::Span, area, watchdog, s});
    }
    gc.SetBrush(wxBrush(chart.maintenance));
    gc.FillPath(maintenance, wxWINDING_RULE);
    for (int k = 0; k < 3; ++k) {
        gc.SetBrush(wxBrush(k == 0 ? chart.noContact : k == 1 ? chart.resetsStopped : chart.triggersStopped));
        gc.FillPath(bands[k], wxWINDING_RULE);  // overlapping spans stay filled
    }
}

// One path per kind of mark (seen by us, logged by the device), each drawn once.
void THistoryView::DrawTimeLineMarks(wxGraphicsContext& gc, size_t watchdog, double x0, double y, double width)
{
    const THistoryWatchdog& w = data->history.watchdogs[watchdog];
    wxGraphicsPath seen = gc.CreatePath();
    wxGraphicsPath logged = gc.CreatePath();
    for (size_t m = 0; m < w.resets.size(); ++m) {
        const THistoryMark& mark = w.resets[m];
        const double x = TimeX(mark.unixMs, x0, width);
        wxGraphicsPath& p = mark.fromDevice ? logged : seen;
        // A triangle 8 pixels wide with its tip on the time of the reset. TimeX holds times
        // outside the range at the edges.
        p.MoveToPoint(x, y + 2);
        p.AddLineToPoint(x + 4, y + kRowHeight - 2);
        p.AddLineToPoint(x - 4, y + kRowHeight - 2);
        p.CloseSubpath();
        if (collecting)
            hits.push_back({THit::Mark, wxRect2DDouble(x - 5, y, 10, kRowHeight), watchdog, m});
    }
    gc.SetPen(wxPen(chart.reset, 2));
    gc.SetBrush(wxBrush(chart.reset));
    // DrawPath fills and outlines, StrokePath just outlines: this is what tells a reset seen by
    // the program from one taken from the device's log.
    gc.DrawPath(seen, wxWINDING_RULE);  // marks on top of each other stay filled
    gc.StrokePath(logged);
    gc.SetPen(*wxTRANSPARENT_PEN);
}
