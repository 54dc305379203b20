// Helpers for tests that run a link thread: a view that records the texts it
// is handed, bounded waiting, and a listener that never completes a connect.
#ifndef SENTROVA_TEST_LINKTESTSUPPORT_H
#define SENTROVA_TEST_LINKTESTSUPPORT_H

#include <atomic>
#include <chrono>
#include <functional>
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

// Polls `condition` every few milliseconds for at most `limit`.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10));

// A loopback port whose listen queue is full, so a connect to it never completes.
class UnansweredListener {
public:
    UnansweredListener();
    ~UnansweredListener();
    uint16_t Port() const { return port; }

private:
    int listener = -1;
    int filler = -1;
    uint16_t port = 0;
};

// A loopback port that is bound but not listening: connects are refused.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    uint16_t Port() const { return port; }

private:
    int fd = -1;
    uint16_t port = 0;
};

// A whole file as bytes ("" when it cannot be read), and a file replaced by `text`.
std::string ReadAll(const std::string& path);
void WriteAll(const std::string& path, const std::string& text);

// A temporary directory, removed with its files when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return path; }

private:
    std::string path;
};

// Sets an environment variable for the object's lifetime, then puts back
// what was there (or unsets it).
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name;
    bool had = false;
    std::string old;
};

#endif
