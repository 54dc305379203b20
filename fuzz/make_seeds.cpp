// Writes the seed inputs of receive_fuzz: replies a server gives, with valid
// CRCs, cut into pieces in the ways a TCP stream may deliver them.
// Usage: make_seeds <directory>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "ReceiveInput.h"
#include "Sentrova.h"

namespace {

using Bytes = std::vector<uint8_t>;

using namespace fuzz;  // the input layout constants

// Takes the frame by value, so the CRC is stored in a copy and the caller's frame stays as it was.
Bytes Frame(TWDGProtocol f, bool validCrc = true)
{
    f.StoreCrc();
    // The CRC is computed first and then damaged: XOR with a nonzero value changes the byte
    // whatever it held, so the result cannot match by chance.
    if (!validCrc)
        f.bytes[WDG_CRC_OFFSET] ^= 0x5A;
    return Bytes(f.bytes, f.bytes + WDG_FRAME_SIZE);
}

Bytes Info(const char* commPort, uint32_t logEntries)
{
    TWDGProtocol f(cmdGetInfo);
    // Copies at most InfoCommPortLen characters and no terminator, so a name that fills the field
    // arrives without a zero byte after it.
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

// Fields follow from the index, so replies can be told apart. Month and day count from zero and
// the year from 2000: 24, 1, 2 with 3, 4, 5 is 2024-02-03T03:04:05.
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

    // The input opens with the two header bytes that receive_fuzz reads before the first piece.
    Seed(uint8_t f, uint8_t start) : flags(f), startEntry(start), input{f, start} {}

    // Appends the next `length` bytes of `stream` from `from` as one piece.
    Seed& Piece(const Bytes& stream, size_t& from, size_t length, uint8_t control = 0)
    {
        // The length is a single byte, so a piece may hold at most 255 bytes; a longer one would
        // leave the reader out of step with the pieces after it.
        input.push_back(static_cast<uint8_t>(length));
        input.push_back(control);
        input.insert(input.end(), stream.begin() + static_cast<long>(from),
                     stream.begin() + static_cast<long>(from + length));
        // Moves the caller's position on, so the next call continues where this piece ended.
        from += length;
        return *this;
    }
    // Cuts the whole stream into pieces of the given sizes, the last size
    // repeated until the stream ends.
    Seed& Cut(const Bytes& stream, std::initializer_list<size_t> sizes, uint8_t control = 0)
    {
        size_t from = 0;
        auto size = sizes.begin();
        while (from < stream.size()) {
            // The last piece is clipped to what remains. 212 bytes cut by {30, 23} give 30, seven
            // times 23, then 21. The list needs at least one size, and its last must not be zero
            // or the loop would never end.
            const size_t n = std::min(*size, stream.size() - from);
            Piece(stream, from, n, control);
            if (size + 1 != sizes.end())
                ++size;
        }
        return *this;
    }
};

bool Write(const std::string& dir, const char* name, const Seed& seed)
{
    const std::string path = dir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite(seed.input.data(), 1, seed.input.size(), f) == seed.input.size();
    // Closing comes first in the condition, so the file is closed even after a short write, and an
    // error while flushing counts as failure.
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const Bytes info = Info("COM1", 3);
    const Bytes fetch = Join({LogReply(0), LogReply(1), LogReply(2)});
    const Bytes fullPort = Info("ABCDEFGHIJKLMNOPQRST", 0);

    struct Named {
        const char* name;
        Seed seed;
    };
    std::vector<Named> seeds;
    seeds.push_back({"info-whole", Seed(0, 1).Cut(info, {53})});
    seeds.push_back({"info-split", Seed(0, 1).Cut(info, {1, 20, 32})});
    // One byte per piece makes 53 pieces, within the 64 that receive_fuzz reads from an input.
    seeds.push_back({"info-bytewise", Seed(0, 1).Cut(info, {1})});
    seeds.push_back({"info-full-commport", Seed(0, 1).Cut(fullPort, {53})});
    seeds.push_back({"info-bad-crc-then-good", Seed(0, 1).Cut(Join({Frame(TWDGProtocol(cmdGetInfo), false), info}), {53})});
    seeds.push_back({"two-frames-odd-cuts", Seed(0, 1).Cut(Join({info, LogReply(0)}), {80, 26})});
    seeds.push_back({"log-fetch", Seed(kFlagGettingLog, 1).Cut(Join({info, fetch}), {53})});
    // Four frames of 53 bytes make 212, which still fits the length byte.
    seeds.push_back({"log-fetch-one-piece", Seed(kFlagGettingLog, 1).Cut(Join({info, fetch}), {212}, kCtlHoldTransmit)});
    seeds.push_back({"log-fetch-held", Seed(kFlagGettingLog, 1).Cut(Join({info, fetch}), {53}, kCtlHoldTransmit)});
    {
        // Two replies while the first request is still unsent: the second
        // request is held back and goes out with the next piece.
        const Bytes stream = Join({info, fetch});
        size_t from = 0;
        Seed s(kFlagGettingLog, 1);
        // 53 + 106 + 10 + 43 = 212. The 10-byte piece completes no frame, so it only gives the
        // held request its chance to go out.
        s.Piece(stream, from, 53).Piece(stream, from, 106, kCtlHoldTransmit).Piece(stream, from, 10);
        s.Piece(stream, from, 43);
        seeds.push_back({"log-fetch-held-then-sent", s});
    }
    seeds.push_back({"log-fetch-from-2", Seed(kFlagGettingLog, 2).Cut(Join({info, LogReply(1), LogReply(2)}), {53})});
    seeds.push_back({"log-fetch-second-entry",
                     Seed(kFlagGettingLog | kFlagSecondEntry, 1).Cut(Join({info, fetch}), {30, 23})});
    seeds.push_back({"log-then-clear-ack", Seed(0, 1).Cut(Join({LogReply(0), LogReply(1), Ack(cmdClearLog)}), {53})});
    seeds.push_back({"settings-ack", Seed(0, 1).Cut(Ack(cmdSetSettings), {53})});
    seeds.push_back({"unknown-command", Seed(0, 1).Cut(Ack(0x7F), {53})});
    // Index + 1 wraps to 0 in 32 bits, which equals the start entry, so the list restarts.
    // Compared in 64 bits it is not below the entry count, so the fetch ends.
    seeds.push_back({"log-last-index", Seed(kFlagGettingLog, 0).Cut(Join({Info("", 0xFFFFFFFFu), LogReply(0xFFFFFFFFu)}), {53})});
    // The toggle applies to every piece: on for the status, off for reply 0, on for reply 1, off
    // for reply 2.
    seeds.push_back({"fetch-toggled", Seed(0, 1).Cut(Join({info, fetch}), {53}, kCtlToggleLog)});
    // The 83 bytes are one whole frame and 30 bytes of the next, so the close comes with 23 bytes
    // still due.
    seeds.push_back({"peer-closes-mid-frame", Seed(kFlagPeerCloses, 1).Cut(Join({info, Bytes(info.begin(), info.begin() + 30)}), {60, 23})});
    seeds.push_back({"fix-crc-garbage", Seed(kFlagFixCrc, 1).Cut(Bytes(106, 0x02), {53})});

    for (const Named& n : seeds) {
        // Stops at the first failure; seeds already written stay in the directory, which must
        // exist beforehand.
        if (!Write(dir, n.name, n.seed)) {
            std::perror(n.name);
            return 1;
        }
    }
    return 0;
}
