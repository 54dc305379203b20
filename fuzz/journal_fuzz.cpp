// Fuzzes the Overview's event journal reader: any line is either skipped or
// read into an entry that, written out again, reads back the same; and a
// journal file of any bytes gives at most the entries asked for, each of
// which round-trips too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "FuzzSupport.h"
#include "Journal.h"

namespace {

bool Same(const TJournalEntry& a, const TJournalEntry& b)
{
    return a.unixMs == b.unixMs && a.watchdog == b.watchdog && a.address == b.address && a.kind == b.kind &&
           a.text == b.text && a.hasCounts == b.hasCounts && (!a.hasCounts || (a.oldValue == b.oldValue &&
                                                                               a.newValue == b.newValue));
}

void CheckRoundTrip(const TJournalEntry& e)
{
    const std::string line = TJournal::ToLine(e);
    FUZZ_CHECK(line.find('\n') == std::string::npos);  // one entry, one line
    TJournalEntry back;
    FUZZ_CHECK(TJournal::FromLine(line, back));
    FUZZ_CHECK(Same(e, back));
}

// Made once: each input only replaces the file's bytes, which keeps the
// file system's share of an execution small.
TJournal* journal = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    journal = new TJournal(fuzz::TempDir() + "/journal");
    TJournalEntry note;
    note.kind = "journal";
    FUZZ_CHECK(!journal->Path().empty());
    FUZZ_CHECK(journal->Append(note));  // makes the directory and the file
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    TJournalEntry entry;
    if (TJournal::FromLine(bytes, entry))
        CheckRoundTrip(entry);

    // The same bytes as a whole journal file, read from its tail.
    std::FILE* f = std::fopen(journal->Path().c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, f) == size);
    FUZZ_CHECK(std::fclose(f) == 0);
    const auto last = journal->ReadLast(3);
    FUZZ_CHECK(last.size() <= 3);
    for (const TJournalEntry& e : last)
        CheckRoundTrip(e);
    return 0;
}
