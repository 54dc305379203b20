// Where the History view's readings come from: the local journal, or the
// source its host gives it (a server's journal while the Overview is
// attached), and what a reading that failed leaves on the page.
#include "HistoryView.h"

#include "Clock.h"

void THistoryView::SetSource(THistorySource s)
{
    {
        std::lock_guard<std::mutex> g(jobLock);
        job.reset();
        cancel = true;  // the reading under way is the other source's
    }
    ++generation;  // and what it still hands over is dropped
    source = std::move(s);
    retired = std::move(data);
    reading = false;
    failure.clear();
    hits.clear();
    hoverText.clear();
    cacheValid = false;
    UpdateNote();
    canvas->Refresh();
    // Read at once when shown; else at the first tick that shows the page.
    if (host != nullptr && IsShownOnScreen())
        Reload();
}

void THistoryView::ListChanged()
{
    if (host == nullptr)
        return;
    if (IsShownOnScreen()) {
        Reload();
        return;
    }
    // Hidden: what is shown is of the list before; the next showing reads.
    {
        std::lock_guard<std::mutex> g(jobLock);
        job.reset();
        cancel = true;
    }
    ++generation;
    retired = std::move(data);
    reading = false;
    cacheValid = false;
    hits.clear();
    hoverText.clear();
    UpdateNote();
}

bool THistoryView::ReadFrom(const TJob& job, std::vector<int64_t> bounds, int64_t nowMs, const THistoryFilter& filter,
                            THistory& history, std::string& error)
{
    if (!job.source) {
        history = ReadHistory(journalPath, std::move(bounds), nowMs, filter, &cancel);
        return true;
    }
    if (!job.source(std::move(bounds), nowMs, filter, cancel, history, error))
        return false;
    history.cancelled = history.cancelled || cancel;
    return true;
}

void THistoryView::Fail(uint64_t gen, const std::string& why)
{
    if (gen != generation || host == nullptr)
        return;  // a newer reading was asked for meanwhile
    retired = std::move(data);
    reading = false;
    failure = wxString::Format(_("The history could not be read: %s"), wxString::FromUTF8(why));
    shownAtMs = SteadyMs();  // tried again after RETRY_AFTER_MS
    hits.clear();
    hoverText.clear();
    cacheValid = false;
    UpdateNote();
    canvas->Refresh();
}
