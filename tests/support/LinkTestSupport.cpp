// The link's view that records what it is handed.
#include "LinkTestSupport.h"

// The link thread adds texts while the test reads them, so each access to `texts` takes the lock.
void RecordingView::Add(const char* where, const wxString& text)
{
    std::lock_guard<std::mutex> g(lock);
    texts.push_back({where, std::string(text.utf8_str())});
}

void RecordingView::Clear()
{
    std::lock_guard<std::mutex> g(lock);
    texts.clear();
}

std::vector<RecordedText> RecordingView::Texts() const
{
    std::lock_guard<std::mutex> g(lock);
    return texts;
}

// Keeps the order of arrival and any repeats, so a test can compare the whole sequence.
std::vector<std::string> RecordingView::Texts(const std::string& where) const
{
    std::lock_guard<std::mutex> g(lock);
    std::vector<std::string> out;
    for (const auto& t : texts)
        if (t.where == where)
            out.push_back(t.text);
    return out;
}
