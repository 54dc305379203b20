// Layout of a session_fuzz input, shared by the target and the seed generator:
// byte 0 holds the flags below, byte 1 the exchange's time limit, bytes 2-5
// the log index of a log-entry request (little-endian), then pieces of
// [length][pause][bytes]: the server waits `pause` x 100 us, then sends the
// piece.
#ifndef SENTROVA_FUZZ_SESSIONINPUT_H
#define SENTROVA_FUZZ_SESSIONINPUT_H

#include <cstddef>
#include <cstdint>

namespace fuzz {
constexpr uint8_t kSessionCommandMask = 0x03;  // the request's command, 0-3
constexpr uint8_t kSessionFixCrc = 0x04;       // give every whole frame of the stream a valid CRC
constexpr uint8_t kSessionPeerCloses = 0x08;   // the server closes after the last piece
constexpr uint8_t kSessionFlood = 0x10;        // then sends the stream again and again without pause
                                               // (zeros when it is empty) until the session ends
constexpr size_t kSessionHeader = 6;
constexpr int kSessionPauseUnitUs = 100;
// The time limit of each step (connect, exchange): 1 to 12 ms, short, so
// that inputs that wait for it still run many a second.
constexpr int SessionLimitMs(uint8_t byte)
{
    return 1 + byte % 12;
}
}  // namespace fuzz

#endif
