// For tests that run a link thread: a view that records the texts it is
// handed. The general helpers are TempFiles, ScopedEnv, WaitUntil and
// LoopbackPorts.
#ifndef SENTROVA_TEST_LINKTESTSUPPORT_H
#define SENTROVA_TEST_LINKTESTSUPPORT_H

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "Sentrova.h"

struct RecordedText {
    std::string where;
    std::string text;
    bool operator==(const RecordedText& o) const { return where == o.where && text == o.text; }
};

class RecordingView : public TLinkView {
public:
    void SetConnectionStatus(const wxString& text) override { Add("connection", text); }
    void SetGetInfoStatus(const wxString& text) override { Add("info", text); }
    void SetSetSettingsStatus(const wxString& text) override { Add("settings", text); }
    void SetLogEntriesText(const wxString& text) override { Add("log", text); }
    unsigned long GetStartEntry() const override { return startEntry.load(); }

    std::vector<RecordedText> Texts() const;
    void Clear();
    std::vector<std::string> Texts(const std::string& where) const;

    std::atomic<unsigned long> startEntry{1};

private:
    void Add(const char* where, const wxString& text);
    mutable std::mutex lock;
    std::vector<RecordedText> texts;
};

#endif
