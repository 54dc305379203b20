// The core on Windows, run under Wine by ctest: the platform seam's own
// calls, a session against the Linux wdsim, the settings file, the journal.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "AtomicFile.h"
#include "Journal.h"
#include "MaintenanceRecord.h"
#include "SettingsList.h"
#include "SettingsLocation.h"
#include "SettingsLock.h"
#include "WdSession.h"
#include "platform/Files.h"
#include "platform/Net.h"
#include "platform/System.h"
#include "platform/WindowsText.h"

namespace {

using namespace std::chrono;

// A fresh folder under the temporary directory, removed at the end.
class TempDir {
public:
    // The process id keeps two test programs running at once apart, and the counter keeps several
    // folders of one program apart: process 42 makes names ending in "-42-0", then "-42-1".
    TempDir()
    {
        static std::atomic<unsigned> n{0};
        path = (std::filesystem::temp_directory_path() /
                ("sentrova-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(n++)))
                   .string();
        std::filesystem::create_directories(path);
    }
    ~TempDir()
    {
        // The error-code overload reports instead of throwing. An exception leaving a destructor
        // would end the whole test program, for instance when a file in the folder is still open.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

// Binary mode hands back the bytes as they lie on disk; text mode would turn "\r\n" into "\n" and
// hide a difference the tests compare for. A file that cannot be opened reads as an empty string.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The port of the wdsim the test fixture started on the Linux side; 0 when
// there is none.
uint16_t WdsimPort()
{
    const char* file = std::getenv("SENTROVA_WDSIM_PORT_FILE");
    if (file == nullptr)
        return 0;
    // Wine shows the Linux root as drive Z:, so the fixture's absolute Linux path only needs that
    // prefix to be opened from here.
    std::ifstream in(std::string("Z:") + file);
    std::string word;
    // wdsim prints "port N" per device, and the first such line is taken. A missing file, another
    // first word or an unreadable number ends as 0, on which the caller skips its test.
    unsigned port = 0;
    in >> word >> port;
    return word == "port" ? static_cast<uint16_t>(port) : 0;
}

TEST(WindowsFiles, AppendedBatchesStayWholeAndTheFileIsKnownByItsIdentity)
{
    TempDir dir;
    const std::string path = dir.path + "\\lines.txt";
    int e = 0;
    // Two separate handles on one file: every write has to land at the file's current end. With a
    // position kept per handle, "two" would overwrite "one".
    platform::File a = platform::OpenForAppending(path, 0600, e);
    platform::File b = platform::OpenForAppending(path, 0600, e);
    ASSERT_NE(a, platform::NO_FILE) << platform::FileErrorText(e);
    ASSERT_NE(b, platform::NO_FILE);
    ASSERT_TRUE(platform::WriteAll(a, "one\n", 4, e));
    ASSERT_TRUE(platform::WriteAll(b, "two\n", 4, e));
    ASSERT_TRUE(platform::WriteAll(a, "three\n", 6, e));
    platform::TFileInfo fromHandle;
    platform::TFileInfo fromPath;
    ASSERT_TRUE(platform::OpenFileInfo(a, fromHandle, e));
    ASSERT_TRUE(platform::PathInfo(path, fromPath, e));
    EXPECT_TRUE(fromHandle.SameFile(fromPath));
    EXPECT_TRUE(fromPath.regular);
    // 4 + 4 + 6 bytes from the three writes. A newline expanded to "\r\n" on the way would make it
    // 17.
    EXPECT_EQ(fromPath.size, 14u);
    platform::CloseFile(a);
    platform::CloseFile(b);
    EXPECT_EQ(ReadAll(path), "one\ntwo\nthree\n");
    // Beyond failing, the call has to leave a code that NotFound recognises, so that absence can
    // be told from other errors.
    EXPECT_FALSE(platform::PathInfo(dir.path + "\\none", fromPath, e));
    EXPECT_TRUE(platform::NotFound(e));
}

TEST(WindowsFiles, ALockIsHeldUntilItsFileIsClosed)
{
    TempDir dir;
    const std::string path = dir.path + "\\x.lock";
    int e = 0;
    // Both opens succeed, since opening takes no lock. The lock belongs to the open file, not to
    // the process, which is why one process can play both sides here.
    platform::File first = platform::OpenLockFile(path, 0600, e);
    platform::File second = platform::OpenLockFile(path, 0600, e);
    ASSERT_NE(first, platform::NO_FILE);
    ASSERT_NE(second, platform::NO_FILE);
    EXPECT_EQ(platform::LockFile(first, false, e), platform::TLock::Locked);
    // The attempt has to come back with Busy. A call that waited would hang the test, as the
    // holder is this same thread.
    EXPECT_EQ(platform::LockFile(second, false, e), platform::TLock::Busy);
    // No explicit unlock comes first: closing alone must hand the lock on.
    platform::CloseFile(first);
    EXPECT_EQ(platform::LockFile(second, false, e), platform::TLock::Locked);
    platform::CloseFile(second);
}

TEST(WindowsFiles, ReplacingAFileLeavesTheNewTextAndNoTemporaryFile)
{
    TempDir dir;
    const std::string path = dir.path + "\\s.ini";
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(path, "old", error)) << error;
    // The first call met no file; this one meets an existing target, which the C library's rename
    // on Windows refuses to replace.
    ASSERT_TRUE(WriteFileAtomically(path, "new text", error)) << error;
    EXPECT_EQ(ReadAll(path), "new text");
    // A temporary file left beside the target would raise the count to 2.
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u);
    EXPECT_TRUE(platform::CanWriteDirectory(dir.path));
    EXPECT_TRUE(platform::CanReadAndWrite(path));
    EXPECT_FALSE(platform::CanRead(dir.path + "\\none"));
}

TEST(WindowsSystem, NamesDirectoriesAndTimesComeFromTheSystem)
{
    EXPECT_FALSE(platform::UserName().empty());
    EXPECT_FALSE(platform::HostName().empty());
    const std::string config = platform::UserConfigDirectory();
    const std::string state = platform::UserStateDirectory();
    EXPECT_NE(config.find("AppData"), std::string::npos) << config;
    EXPECT_NE(state.find("AppData"), std::string::npos) << state;
    EXPECT_NE(config, state);
    EXPECT_EQ(StateDirectory(), state + "/sentrova");
    std::tm t{};
    // 86400 * 365 seconds is the whole of 1970, which had 365 days, so the time is the start of
    // 1971 and tm_year, counted from 1900, is 71. Converting back must give the same seconds.
    ASSERT_TRUE(platform::UtcTime(86400 * 365, t));
    EXPECT_EQ(t.tm_year, 71);
    EXPECT_EQ(platform::FromUtcTime(t), 86400 * 365);
    // Zero stands for "no start time": this process must have one, and process id 0 must yield
    // none.
    EXPECT_NE(platform::ProcessStartTime(platform::ProcessId()), 0u);
    EXPECT_EQ(platform::ProcessStartTime(0), 0u);
}

TEST(WindowsNet, TheWakerEndsAWaitAtOnce)
{
    platform::TWaker waker;
    ASSERT_TRUE(waker.Usable());
    std::vector<platform::TNetAddress> to;
    ASSERT_TRUE(platform::ResolveNumeric("127.0.0.1", 9, to));
    platform::Socket s = platform::NO_SOCKET;
    int e = 0;
    // The outcome of the connect does not matter, whether refused or pending; the wait below
    // merely needs a socket.
    platform::StartConnect(to.front(), s, e);
    ASSERT_NE(s, platform::NO_SOCKET);
    std::thread([&waker] {
        std::this_thread::sleep_for(milliseconds(100));
        waker.Wake();
    }).detach();
    const auto start = steady_clock::now();
    platform::TReadiness ready;
    bool woken = false;
    // The socket may become ready first, for instance through a refused connect, so the loop goes
    // on until the waker itself is reported. A wait that ran its full 5000 ms would miss the 4
    // second bound below.
    while (!woken && steady_clock::now() - start < seconds(5))
        woken = platform::WaitSocketOrWaker(s, false, waker, 5000, ready) && ready.woken;
    EXPECT_TRUE(woken);
    EXPECT_LT(steady_clock::now() - start, seconds(4));
    waker.Drain();
    platform::CloseSocket(s);
}

TEST(WindowsNet, ARefusedConnectionIsSaidSo)
{
    // A port of this machine that nothing listens on: bound, never listened.
    TWdSession session("127.0.0.1", 1, milliseconds(3000));
    // Failing is not enough: the error kind must say that the peer refused, as opposed to a
    // time-out after 3000 ms.
    TWDGStatus status;
    EXPECT_FALSE(session.GetStatus(status));
    EXPECT_EQ(session.LastError(), TWdError::Refused) << session.ErrorText();
}

TEST(WindowsSession, StatusAndLogComeFromWdsim)
{
    const uint16_t port = WdsimPort();
    if (port == 0)
        GTEST_SKIP() << "no wdsim (SENTROVA_WDSIM_PORT_FILE)";
    TWdSession session("127.0.0.1", port, milliseconds(5000));
    TWDGStatus status;
    ASSERT_TRUE(session.GetStatus(status)) << session.ErrorText();
    // These are the values a wdsim device starts with, so the fixture's wdsim has to run without
    // --comm-port, and no earlier request may have changed the trigger time.
    EXPECT_EQ(std::string(status.commPort), "COM1");
    EXPECT_EQ(status.triggerTime, 600000u);
    TWDLogItemClient item;
    // This holds for an empty log too: wdsim answers an index past the end with an entry of zeros.
    ASSERT_TRUE(session.GetLogEntry(0, item)) << session.ErrorText();
    const TWdOutcome once = session.AskStatus();
    EXPECT_TRUE(once.Ok()) << once.text;
}

TEST(WindowsSettings, TheListIsReadAndChangedInPlace)
{
    TempDir dir;
    const std::string path = dir.path + "\\sentrovaSettings.ini";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read.
    std::ofstream(path) << "[Watchdogs]\nCount=1\n[Watchdog0]\nName=Rack 1\nAddress=127.0.0.1\nPort=4000\n";
    TWdListFile list;
    std::string error;
    ASSERT_TRUE(ReadWatchdogList(path, list, error)) << error;
    ASSERT_EQ(list.entries.size(), 1u);
    EXPECT_EQ(list.entries[0].name, "Rack 1");
    EXPECT_EQ(list.entries[0].port, 4000u);
    const TEditResult r = EditWatchdogList(
        path,
        [](std::vector<TWdEntry>& entries, std::string&) {
            // The callback gets the entries found in the file and changes them in place; true asks
            // for them to be written.
            entries.push_back({"Rack 2", "::1", 4001});
            return true;
        },
        error);
    EXPECT_EQ(r, TEditResult::Written) << error;
    // Reading again from disk checks what was written, not what the callback held. The colons of
    // "::1" must survive the trip.
    ASSERT_TRUE(ReadWatchdogList(path, list, error)) << error;
    ASSERT_EQ(list.entries.size(), 2u);
    EXPECT_EQ(list.entries[1].address, "::1");
    EXPECT_FALSE(platform::Exists(SettingsLockPath(path) + ".tmp"));
}

TEST(WindowsJournal, EntriesAreWrittenAndReadBack)
{
    TempDir dir;
    TJournal journal(dir.path + "\\state");
    std::vector<TJournalEntry> batch(3);
    for (size_t i = 0; i < batch.size(); ++i) {
        // Distinct times and names make the order visible: "Rack 2" at index 2 means that the
        // entries come back oldest first.
        batch[i].unixMs = 1700000000000 + static_cast<int64_t>(i);
        batch[i].watchdog = "Rack " + std::to_string(i);
        batch[i].address = "127.0.0.1:4000";
        batch[i].kind = "resets_rose";
        batch[i].text = "Resets rose";
    }
    ASSERT_TRUE(journal.Append(batch)) << journal.ErrorText();
    // Asking for more than there is gives the three that exist.
    const std::vector<TJournalEntry> back = journal.ReadLast(10);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[2].watchdog, "Rack 2");
    size_t damaged = 0;
    size_t read = 0;
    EXPECT_TRUE(TJournal::ReadFile(journal.Path(), [&](TJournalEntry&) { ++read; }, damaged));
    EXPECT_EQ(read, 3u);
    EXPECT_EQ(damaged, 0u);
}

// A folder whose name the ANSI code page cannot hold: the journal, its
// generations, the list and the maintenance records are made and found
// there, under the very name (looked up through the wide-character calls).
TEST(WindowsPaths, FilesInAFolderNamedBeyondTheCodePageLandThere)
{
    TempDir base;
    const std::string dir = base.path + "\\Zähler Ü 日本";
    // The folder name is spelt a second time, as wide escapes, so that its lookup does not pass
    // through the conversion under test. Both spellings must be changed together.
    const std::wstring wideDir = platform::Wide(base.path) + L"\\Z\u00e4hler \u00dc \u65e5\u672c";
    const auto there = [&](const std::wstring& name) {
        return GetFileAttributesW((wideDir + name).c_str()) != INVALID_FILE_ATTRIBUTES;
    };

    TJournal journal(dir + "\\state");
    TJournalEntry e;
    e.unixMs = 1700000000000;
    e.watchdog = "Rack Ü";
    e.address = "127.0.0.1:4000";
    e.kind = "resets_rose";
    ASSERT_TRUE(journal.Append({e})) << journal.ErrorText();
    EXPECT_TRUE(there(L"\\state\\overview-events.jsonl")) << journal.Path();
    ASSERT_EQ(journal.ReadLast(5).size(), 1u);
    EXPECT_EQ(journal.ReadLast(5)[0].watchdog, "Rack Ü");
    // One append starts no further generation, so the list holds the live file alone.
    EXPECT_EQ(TLineFile::Generations(journal.Path()), std::vector<std::string>{journal.Path()});

    const std::string ini = dir + "\\sentrovaSettings.ini";
    std::string error;
    ASSERT_EQ(EditWatchdogList(
                  ini,
                  [](std::vector<TWdEntry>& entries, std::string&) {
                      // No list exists here yet, so this entry has to be the single one read back.
                      entries.push_back({"Rack 1", "127.0.0.1", 4000});
                      return true;
                  },
                  error),
              TEditResult::Written)
        << error;
    EXPECT_TRUE(there(L"\\sentrovaSettings.ini"));
    TWdListFile list;
    ASSERT_TRUE(ReadWatchdogList(ini, list, error)) << error;
    EXPECT_EQ(list.entries.size(), 1u);
    std::string absolute;
    ASSERT_TRUE(SettingsPathFor(ini, "", absolute, error, true)) << error;
    // A path that is absolute already must come back unchanged, with its non-ASCII characters
    // intact.
    EXPECT_EQ(absolute, ini);

    TMaintenanceRegistry records = TMaintenanceRegistry::AtDirectory(dir + "\\maintenance");
    TMaintenance m = NewMaintenance("test", 1700000000000);
    // Non-ASCII text inside the record is tested along with the non-ASCII folder around it.
    m.reason = "über";
    m.targets.push_back({"Rack Ü", "127.0.0.1:4000", false});
    ASSERT_TRUE(records.Save(m, error)) << error;
    ASSERT_EQ(records.Records().size(), 1u);
    EXPECT_EQ(records.Records()[0].reason, "über");
}

}  // namespace
