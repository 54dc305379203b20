// Layout of a receive_fuzz input, shared by the target and the seed generator:
// byte 0 holds the flags below, byte 1 the start entry, then pieces of
// [length][control][bytes].
#ifndef SENTROVA_FUZZ_RECEIVEINPUT_H
#define SENTROVA_FUZZ_RECEIVEINPUT_H

#include <cstdint>

namespace fuzz {
constexpr uint8_t kFlagFixCrc = 0x01;       // give every whole frame a valid CRC
constexpr uint8_t kFlagGettingLog = 0x02;   // a log fetch runs at the start
constexpr uint8_t kFlagSecondEntry = 0x04;  // the link serves the 2nd of 2 entries
constexpr uint8_t kFlagPeerCloses = 0x08;   // the server closes at the end
constexpr uint8_t kCtlToggleLog = 0x01;     // piece control: toggle GettingLog
constexpr uint8_t kCtlHoldTransmit = 0x02;  // piece control: send nothing this piece
}  // namespace fuzz

#endif
