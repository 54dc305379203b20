// The Overview's History view: resets per period (5 or 15 minutes, hours,
// days, as the range asks) for the list's watchdogs, or every one the journal
// names, as bars, and a time line for each watchdog selected in the
// table: a mark per reset, spans without contact, with resets stopped and
// with triggers stopped. The journal is read and summed (THistory) on the
// view's worker thread, never on the GUI thread; or, while the host gives
// it a source (a server's journal), fetched from there on the same thread.
// It reaches the window it sits in only through THistoryHost.
//
// Drawn with wxGraphicsContext (Cairo under GTK): antialiased marks and
// translucent spans that may overlap, in the toolkit's own fonts, and the
// same drawing code renders the window and the PNG of "Save picture...". A
// plotting library would bring its own window and event loop (PLplot's wx
// driver) or is not packaged for this toolkit version, for two simple charts.
#ifndef SENTROVA_HISTORYVIEW_H
#define SENTROVA_HISTORYVIEW_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/geometry.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include "History.h"

class TConfig;
class wxGraphicsContext;

// What the view needs of its window. Every call comes from the GUI thread.
class THistoryHost {
public:
    virtual ~THistoryHost() = default;
    // The watchdogs selected in the table, as AddressKey texts, in table order.
    virtual std::vector<std::string> HistorySelection() const = 0;
    // Every watchdog of the list: AddressKey and the name the journal gives it.
    struct TListed {
        std::string address;
        std::string name;
    };
    virtual std::vector<TListed> HistoryList() const = 0;
    // Selects exactly the watchdogs at these addresses (AddressKey) in the table.
    virtual void SelectForHistory(const std::vector<std::string>& addresses) = 0;
    // Where the chosen range is remembered; null while there are no settings.
    virtual TConfig* HistorySettings() const = 0;
};

// Where the history comes from when it is not the local journal (a server's):
// called on the view's worker with the periods, now, the watchdogs to sum
// and the flag that ends it early. False with `error` when it cannot.
using THistorySource = std::function<bool(std::vector<int64_t> bounds, int64_t nowMs, const THistoryFilter& filter,
                                          const std::atomic<bool>& cancel, THistory& history, std::string& error)>;

class THistoryView : public wxPanel {
public:
    // The ranges offered, in hours: 1 h, 6 h, 24 h, 7 d, 30 d, 90 d.
    static const std::vector<int>& RangeHours();
    // The chart's colours: background, text and grid from the system's theme,
    // the state colours made to stand out from that background (as drawn,
    // opaque) by at least MIN_CONTRAST; maintenance, the shading beneath the
    // rest, by MIN_SHADE_CONTRAST.
    struct TLook {
        wxColour background, text, dim, axis, grid, track, beforeJournal, focus, tipBack, tipText;
        wxColour bar, reset, noContact, resetsStopped, triggersStopped, maintenance;
        std::vector<wxColour> palette;  // the watchdogs' colours in stacked bars
    };
    static TLook SystemLook();
    static constexpr double MIN_CONTRAST = 3.0;
    static constexpr double MIN_SHADE_CONTRAST = 1.5;
    // The contrast ratio of two colours (1 to 21), by their relative luminance.
    static double Contrast(const wxColour& a, const wxColour& b);
    // A reading shown longer than this is read again when the journal grew.
    static constexpr int64_t RELOAD_AFTER_MS = 60000;

    THistoryView(wxWindow* parent, THistoryHost& host, std::string journalPath);
    ~THistoryView() override;

    // The host is going: the range chosen is stored in its settings, the
    // reading stops, and the host is not called again.
    void Detach();
    // The table's selection changed: the time lines follow.
    void SelectionChanged();
    // Reads the journal again on the worker; what is shown stays until then.
    void Reload();
    void SetRangeHours(int hours);
    // Reads from `source` from now on; null: the local journal again. What
    // is shown goes (it is another journal's), a reading under way is dropped.
    void SetSource(THistorySource source);
    // The host's list changed (attached, the server's rows came): read
    // again now when shown, else when next shown.
    void ListChanged();
    // Why the last reading failed; empty when it did not. Nothing is shown then.
    const wxString& Failure() const { return failure; }
    int Hours() const { return hours; }
    // Every watchdog the journal names, or only the list's (the default).
    void SetAllWatchdogs(bool all);
    bool AllWatchdogs() const { return all; }
    // The header line above the charts.
    wxString NoteText() const { return note->GetLabel(); }
    // The time lines drawn at the last paint.
    size_t TimeLinesShown() const { return drawnRows.size(); }
    // What the keyboard's choice in the charts shows (as hovering does);
    // empty for none.
    wxString KeyText() const;

    // What is shown; null until the first reading is done.
    const THistory* Shown() const { return data ? &data->history : nullptr; }
    bool Reading() const { return reading; }
    // Wall time of the last reading on the worker, and from asking for it to
    // its first paint on the GUI thread.
    std::chrono::milliseconds ReadTime() const { return readTime; }
    std::chrono::milliseconds OpenTime() const { return openTime; }
    // Paints so far that showed a reading.
    uint64_t DataPaints() const { return dataPaints; }

    // The view as a PNG of the canvas's size. False with `error` when it
    // cannot be written.
    bool SavePicture(const wxString& path, wxString& error);
    // What hovering at `point` (canvas coordinates) shows; empty for nothing.
    wxString HoverText(wxPoint point) const;
    // A click at `point`: on a bar, selects the watchdogs that reset then.
    void ClickAt(wxPoint point);
    // The period whose bar is at `point`, or -1.
    long BarAt(wxPoint point) const;
    // The centre of period `period`'s bar, and of reset `mark` on the time
    // line of the watchdog at `address`, as last drawn; (-1, -1) for none.
    wxPoint BarCentre(size_t period) const;
    wxPoint MarkCentre(const std::string& address, size_t mark) const;
    // The longest paint of the canvas so far, in wall time and in the GUI
    // thread's CPU time.
    std::chrono::microseconds LongestPaint() const { return longestPaint; }
    std::chrono::microseconds LongestPaintCpu() const { return longestPaintCpu; }
    wxWindow* Canvas() const { return canvas; }

private:
    struct TData {
        THistory history;
        int hours = 0;
        bool all = false;
        size_t listed = 0;                                  // watchdogs in the list then
        std::vector<wxString> labels;                       // per watchdog: HistoryLabels
        std::unordered_map<std::string, size_t> byAddress;  // AddressKey -> watchdog
        std::vector<uint64_t> totals;                       // per period
        std::vector<size_t> resetting;                      // watchdogs with resets in the range
    };
    // Where things were drawn, for hovering and clicks.
    struct THit {
        enum Kind { Bar, Mark, Span } kind;
        wxRect2DDouble rect;
        size_t watchdog;  // Mark, Span
        size_t item;      // period (Bar), mark or span index
    };
    // Which of overlapping hits the pointer means: marks, then spans, then
    // the maintenance shading beneath them.
    int HitRank(const THit& hit) const;

    struct TJob {
        uint64_t generation = 0;
        int hours = 0;
        bool all = false;
        std::vector<THistoryHost::TListed> list;
        std::shared_ptr<TData> retired;  // freed by the worker
        THistorySource source;           // null: the journal at journalPath
    };
    void StopWorker();
    void Work();
    // The job's source or the local journal, on the worker.
    bool ReadFrom(const TJob& job, std::vector<int64_t> bounds, int64_t nowMs, const THistoryFilter& filter,
                  THistory& history, std::string& error);
    // On the GUI thread: the reading asked for last failed.
    void Fail(uint64_t generation, const std::string& why);
    void Take(std::shared_ptr<TData> next);
    void UpdateNote();
    void OnPaint(wxPaintEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnLeave(wxMouseEvent& event);
    void OnClick(wxMouseEvent& event);
    void OnRangeChoice(wxCommandEvent& event);
    void OnKey(wxKeyEvent& event);
    // The text of what `hit` points at.
    wxString HitText(const THit& hit) const;
    // The keyboard's choice among what was drawn: the bars (row -1) or a
    // time line's marks and spans, left to right.
    std::vector<const THit*> KeyRowHits(int row) const;
    const THit* KeyHit() const;
    void DrawKeyChoice(wxGraphicsContext& gc, wxSize size, bool withText);
    void DrawBox(wxGraphicsContext& gc, wxSize size, const wxString& text, wxPoint at);
    void OnSave(wxCommandEvent& event);
    void OnTimer(wxTimerEvent& event);
    void Draw(wxGraphicsContext& gc, wxSize size, bool onScreen);
    void DrawHover(wxGraphicsContext& gc, wxSize size);
    void DrawBars(wxGraphicsContext& gc, double x0, double y0, double width, double height);
    // The bars' area and scale: where a count stands.
    struct TBarPlot {
        double x0 = 0, top = 0, bottom = 0, height = 0, slot = 0;
        uint64_t scaleTop = 1;
        double Y(double v) const { return bottom - v / static_cast<double>(scaleTop) * height; }
    };
    void DrawBarLegend(wxGraphicsContext& gc, const wxString& title, double right, double y0, double& th);
    void DrawBarColumns(wxGraphicsContext& gc, const TBarPlot& plot, uint64_t top, bool stacked);
    void DrawTimeLines(wxGraphicsContext& gc, double x0, double y0, double width, double height, double nameWidth);
    void DrawTimeLineSpans(wxGraphicsContext& gc, size_t watchdog, double x0, double y, double width);
    void DrawTimeLineMarks(wxGraphicsContext& gc, size_t watchdog, double x0, double y, double width);
    double TimeX(int64_t ms, double x0, double width) const;
    wxString PeriodText(size_t period, bool full) const;
    // The selected watchdogs the reading knows, in table order, and how many
    // selected ones it does not.
    std::vector<size_t> SelectedWatchdogs(size_t& unknown) const;
    bool JournalChanged() const;

    THistoryHost* host;
    std::string journalPath;
    THistorySource source;
    wxString failure;
    // A failed reading is tried again this long after (steady ms), not at every tick.
    static constexpr int64_t RETRY_AFTER_MS = 10000;
    int hours;
    int storedHours;  // as the settings file holds it
    bool all = false;
    bool storedAll = false;

    wxChoice* rangeChoice;
    wxCheckBox* allBox;
    wxStaticText* note;
    wxButton* saveButton;
    wxWindow* canvas;
    wxTimer timer;

    std::thread worker;  // reads and sums the journal; started at the first reading
    std::mutex jobLock;  // guards job and stopping
    std::condition_variable jobWake;
    std::optional<TJob> job;  // the reading asked for and not yet begun
    bool stopping = false;
    std::atomic<bool> cancel{false};  // ends the reading under way
    uint64_t generation = 0;  // of the reading asked for last (GUI thread); older results are dropped
    bool reading = false;
    std::chrono::steady_clock::time_point askedAt;
    bool openPending = false;  // OpenTime is taken at the next paint
    std::chrono::milliseconds readTime{0};
    std::chrono::milliseconds openTime{0};
    uint64_t dataPaints = 0;
    std::chrono::microseconds longestPaint{0};
    std::chrono::microseconds longestPaintCpu{0};
    int64_t shownAtMs = 0;               // steady clock
    int64_t journalSize = -1;            // of the current file when it was read
    int64_t journalModified = -1;

    std::shared_ptr<TData> data;
    std::shared_ptr<TData> retired;  // the reading shown before; the next worker frees it
    std::vector<std::string> selection;  // as last asked of the host
    bool selectionDirty = true;          // the host's may differ: asked at the next paint
    std::vector<THit> hits;
    bool collecting = false;  // the drawing under way is the window's: it records hits
    wxBitmap cache;  // the charts as last drawn, under the hover box
    bool cacheValid = false;
    wxPoint hoverAt{-1, -1};
    wxString hoverText;
    std::vector<size_t> drawnRows;  // the watchdogs whose time lines were drawn, top down
    int keyRow = -1;                // -1: the bars; else the index into drawnRows
    size_t keyItem = 0;             // the period, or the place in the row's marks and spans
};

#endif
