// Writes the seed inputs of receive_fuzz and session_fuzz: replies a server
// gives, with valid CRCs, cut into pieces in the ways a TCP stream may deliver
// them (for session_fuzz with pauses, strays before the reply, and floods).
// Usage: make_seeds <directory> [receive|session]
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "ReceiveInput.h"
#include "SessionInput.h"
#include "WdFrame.h"

namespace {

using Bytes = std::vector<uint8_t>;

using namespace fuzz;  // the input layout constants

// Takes the frame by value, so storing the CRC leaves the caller's copy alone.
Bytes Frame(TWDGProtocol f, bool validCrc = true)
{
    f.StoreCrc();
    // The damage has to come after StoreCrc, which would otherwise overwrite it. XOR with a
    // non-zero value changes the byte whatever it was, so the CRC can't match by chance.
    if (!validCrc)
        f.bytes[WDG_CRC_OFFSET] ^= 0x5A;
    return Bytes(f.bytes, f.bytes + WDG_FRAME_SIZE);
}

// logEntries bounds a running fetch: receive_fuzz expects a next request only while index + 1 is
// below it. With 3, the replies for 0 and 1 lead to another request and the reply for 2 ends the
// fetch.
Bytes Info(const char* commPort, uint32_t logEntries)
{
    TWDGProtocol f(cmdGetInfo);
    // A name that fills the field is copied without a terminating zero, so the reader has to add
    // its own.
    std::memcpy(f.bytes + WDGOfs::InfoCommPort, commPort, std::min(std::strlen(commPort), WDGOfs::InfoCommPortLen));
    f.SetU32(WDGOfs::InfoRunTime, 93784);
    f.SetU32(WDGOfs::InfoResetsCount, 2);
    f.SetU32(WDGOfs::InfoTriggersCount, 7);
    f.SetU32(WDGOfs::InfoTriggerTime, 30);
    f.SetU32(WDGOfs::InfoLastTriggerTime, 1500);
    f.SetU32(WDGOfs::InfoResetTime, 500);
    f.bytes[WDGOfs::InfoBeeping] = 1;
    f.bytes[WDGOfs::InfoStopResets] = 0;
    f.SetU32(WDGOfs::InfoLogEntries, logEntries);
    return Frame(f);
}

// The index on the wire counts from 0 and the entry number from 1: index 2 gives entry 3 with a
// run time of 10800. For index 0xFFFFFFFF the entry number wraps to 0.
Bytes LogReply(uint32_t index)
{
    TWDGProtocol f(cmdGetLogEntry);
    f.SetU32(WDGOfs::LogIndex, index);
    TWDLogItemClient item{};
    item.entryNumber = index + 1;
    item.counter = 10 + index;
    item.runTime = 3600 * (index + 1);
    item.second = 5;
    item.minute = 4;
    item.hour = 3;
    item.day = 2;
    item.month = 1;
    item.year = 24;
    // The struct is copied as it lies in memory, so its layout has to be that of the log item in
    // the frame.
    std::memcpy(f.bytes + WDGOfs::LogItem, &item, sizeof item);
    return Frame(f);
}

Bytes Ack(uint8_t command)
{
    TWDGProtocol f(command);
    if (command == cmdSetSettings)
        f.bytes[WDGOfs::SetAlwaysOne] = 1;
    return Frame(f);
}

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Seed {
    uint8_t flags = 0;
    uint8_t startEntry = 1;
    Bytes input;

    // The two header bytes go in first; the pieces are appended behind them in the order of the
    // calls.
    Seed(uint8_t f, uint8_t start) : flags(f), startEntry(start), input{f, start} {}

    // Appends the next `length` bytes of `stream` from `from` as one piece.
    Seed& Piece(const Bytes& stream, size_t& from, size_t length, uint8_t control = 0)
    {
        // The length takes one byte, so a piece can have at most 255 bytes; the largest cut used
        // below is 212. The caller also makes sure that from + length stays within the stream.
        input.push_back(static_cast<uint8_t>(length));
        input.push_back(control);
        input.insert(input.end(), stream.begin() + static_cast<long>(from),
                     stream.begin() + static_cast<long>(from + length));
        // The caller's position moves on, so chained calls continue where the last piece ended.
        from += length;
        return *this;
    }
    // Cuts the whole stream into pieces of the given sizes, the last size
    // repeated until the stream ends.
    Seed& Cut(const Bytes& stream, std::initializer_list<size_t> sizes, uint8_t control = 0)
    {
        size_t from = 0;
        // The list needs at least one size, and its last one must not be 0, or the loop would
        // never reach the end of the stream.
        auto size = sizes.begin();
        while (from < stream.size()) {
            // The last piece shrinks to what is left: 212 bytes cut by {30, 23} give 30, seven
            // times 23, then 21.
            const size_t n = std::min(*size, stream.size() - from);
            Piece(stream, from, n, control);
            if (size + 1 != sizes.end())
                ++size;
        }
        return *this;
    }
};

bool Write(const std::string& dir, const char* name, const Bytes& input)
{
    const std::string path = dir + "/" + name;
    // An existing file is replaced, so two seeds of the same name would leave only the later one.
    // The directory must already exist.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite(input.data(), 1, input.size(), f) == input.size();
    // fclose comes first in the condition so that the file is closed even after a short write. It
    // also flushes the buffer, so a full disk may show only here.
    return std::fclose(f) == 0 && ok;
}

// A session_fuzz input: the header, then each part as one piece after its pause.
struct SessionSeed {
    Bytes input;

    // The index is stored lowest byte first, the order in which session_fuzz puts it together
    // again.
    SessionSeed(uint8_t flags, uint8_t limit, uint32_t index = 0)
        : input{flags, limit, static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8),
                static_cast<uint8_t>(index >> 16), static_cast<uint8_t>(index >> 24)}
    {
    }
    // Bytes beyond 255 go into further pieces without a pause: 300 bytes become 255 after the
    // pause and 45 right behind them. An empty part adds nothing.
    SessionSeed& Piece(const Bytes& bytes, uint8_t pause = 0)
    {
        for (size_t from = 0; from < bytes.size(); from += 255) {
            const size_t n = std::min<size_t>(255, bytes.size() - from);
            input.push_back(static_cast<uint8_t>(n));
            input.push_back(from == 0 ? pause : 0);
            input.insert(input.end(), bytes.begin() + static_cast<long>(from),
                         bytes.begin() + static_cast<long>(from + n));
        }
        return *this;
    }
};

int WriteSessionSeeds(const std::string& dir)
{
    const Bytes info = Info("COM1", 3);
    const Bytes bad = Frame(TWDGProtocol(cmdGetInfo), false);
    const Bytes zeros(WDG_FRAME_SIZE, 0);
    // After a reply is taken, session_fuzz sends the same request again on the connection, hence
    // the second clear ack. The shifted flood repeats 53 + 53 + 7 = 113 bytes, so each round moves
    // the frame boundaries by 7 bytes.
    const struct {
        const char* name;
        Bytes input;
    } seeds[] = {
        {"info-at-once", SessionSeed(cmdGetInfo, 20).Piece(info).input},
        {"info-in-pieces", SessionSeed(cmdGetInfo, 20)
                               .Piece(Bytes(info.begin(), info.begin() + 20), 10)
                               .Piece(Bytes(info.begin() + 20, info.end()), 20)
                               .input},
        {"bad-crc-then-info", SessionSeed(cmdGetInfo, 20).Piece(Join({bad, info})).input},
        {"late-log-reply-first",
         SessionSeed(cmdGetLogEntry, 20, 4).Piece(Join({LogReply(3), LogReply(4), LogReply(5)})).input},
        {"ack-after-info", SessionSeed(cmdSetSettings, 20).Piece(Join({info, Ack(cmdSetSettings)})).input},
        {"clear-ack-twice", SessionSeed(cmdClearLog, 20).Piece(Join({Ack(cmdClearLog), Ack(cmdClearLog)})).input},
        {"info-too-late", SessionSeed(cmdGetInfo, 2).Piece(info, 200).input},
        {"silent", SessionSeed(cmdGetInfo, 2).input},
        {"closes-after-bad", SessionSeed(kSessionPeerCloses | cmdGetInfo, 20).Piece(bad).input},
        {"closes-mid-frame", SessionSeed(kSessionPeerCloses | cmdGetInfo, 20).Piece(Bytes(info.begin(), info.begin() + 30)).input},
        {"flood-of-zeros", SessionSeed(kSessionFlood | cmdGetInfo, 10).input},
        {"flood-of-valid-strays", SessionSeed(kSessionFlood | cmdGetLogEntry, 10, 9).Piece(LogReply(8)).input},
        {"flood-shifted", SessionSeed(kSessionFlood | kSessionFixCrc | cmdGetInfo, 10).Piece(Join({info, zeros}), 0)
                              .Piece(Bytes(7, 1)).input},
    };
    for (const auto& s : seeds) {
        if (!Write(dir, s.name, s.input)) {
            std::perror(s.name);
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // argv[2] is read only when it exists; a wrong argument count falls back to the default here
    // and is refused by the next check.
    const std::string target = argc == 3 ? argv[2] : "receive";
    if ((argc != 2 && argc != 3) || (target != "receive" && target != "session")) {
        std::fprintf(stderr, "usage: %s <directory> [receive|session]\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    if (target == "session")
        return WriteSessionSeeds(dir);
    const Bytes info = Info("COM1", 3);
    // Exactly the entries 0 to 2 that info announces, so a fetch from the start runs to its end.
    const Bytes fetch = Join({LogReply(0), LogReply(1), LogReply(2)});
    const Bytes fullPort = Info("ABCDEFGHIJKLMNOPQRST", 0);

    struct Named {
        const char* name;
        Seed seed;
    };
    std::vector<Named> seeds;
    seeds.push_back({"info-whole", Seed(0, 1).Cut(info, {53})});
    seeds.push_back({"info-split", Seed(0, 1).Cut(info, {1, 20, 32})});
    // Makes 53 pieces, which stays below the 64 that receive_fuzz reads from an input.
    seeds.push_back({"info-bytewise", Seed(0, 1).Cut(info, {1})});
    seeds.push_back({"info-full-commport", Seed(0, 1).Cut(fullPort, {53})});
    seeds.push_back({"info-bad-crc-then-good", Seed(0, 1).Cut(Join({Frame(TWDGProtocol(cmdGetInfo), false), info}), {53})});
    // The first piece holds the whole info reply and 27 bytes of the log reply, the second its
    // other 26.
    seeds.push_back({"two-frames-odd-cuts", Seed(0, 1).Cut(Join({info, LogReply(0)}), {80, 26})});
    seeds.push_back({"log-fetch", Seed(kFlagGettingLog, 1).Cut(Join({info, fetch}), {53})});
    // All four frames, 4 * 53 = 212 bytes, arrive at once while requests are held back.
    seeds.push_back({"log-fetch-one-piece", Seed(kFlagGettingLog, 1).Cut(Join({info, fetch}), {212}, kCtlHoldTransmit)});
    seeds.push_back({"log-fetch-held", Seed(kFlagGettingLog, 1).Cut(Join({info, fetch}), {53}, kCtlHoldTransmit)});
    {
        // Two replies while the first request is still unsent: the second
        // request is held back and goes out with the next piece.
        const Bytes stream = Join({info, fetch});
        size_t from = 0;
        Seed s(kFlagGettingLog, 1);
        // The 10 bytes start the last reply without the hold, so the waiting request can go out
        // before the other 43 complete it.
        s.Piece(stream, from, 53).Piece(stream, from, 106, kCtlHoldTransmit).Piece(stream, from, 10);
        s.Piece(stream, from, 43);
        seeds.push_back({"log-fetch-held-then-sent", s});
    }
    // Start entry 2 means index 1 is requested first, so the stream leaves out the reply for index
    // 0.
    seeds.push_back({"log-fetch-from-2", Seed(kFlagGettingLog, 2).Cut(Join({info, LogReply(1), LogReply(2)}), {53})});
    seeds.push_back({"log-fetch-second-entry",
                     Seed(kFlagGettingLog | kFlagSecondEntry, 1).Cut(Join({info, fetch}), {30, 23})});
    // No fetch is running, so receive_fuzz counts both log replies as strays that must not change
    // the record.
    seeds.push_back({"log-then-clear-ack", Seed(0, 1).Cut(Join({LogReply(0), LogReply(1), Ack(cmdClearLog)}), {53})});
    seeds.push_back({"settings-ack", Seed(0, 1).Cut(Ack(cmdSetSettings), {53})});
    seeds.push_back({"unknown-command", Seed(0, 1).Cut(Ack(0x7F), {53})});
    // Start entry 0 wraps to index 0xFFFFFFFF, the one answered here. The fetch must end with it:
    // index + 1 is not below the count when computed in 64 bits, but in 32 bits it would wrap to 0
    // and seem to be.
    seeds.push_back({"log-last-index", Seed(kFlagGettingLog, 0).Cut(Join({Info("", 0xFFFFFFFFu), LogReply(0xFFFFFFFFu)}), {53})});
    // Every piece toggles the fetch: it starts before the info reply and is stopped again before
    // the first log reply.
    seeds.push_back({"fetch-toggled", Seed(0, 1).Cut(Join({info, fetch}), {53}, kCtlToggleLog)});
    // 60 + 23 = 83 bytes are one whole frame and 30 bytes of a second that never completes.
    seeds.push_back({"peer-closes-mid-frame", Seed(kFlagPeerCloses, 1).Cut(Join({info, Bytes(info.begin(), info.begin() + 30)}), {60, 23})});
    // Two frames of filler, which get valid CRCs in receive_fuzz and so pass the CRC check.
    seeds.push_back({"fix-crc-garbage", Seed(kFlagFixCrc, 1).Cut(Bytes(106, 0x02), {53})});

    for (const Named& n : seeds) {
        if (!Write(dir, n.name, n.seed.input)) {
            std::perror(n.name);
            return 1;
        }
    }
    return 0;
}
