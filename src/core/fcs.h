// CRC-16/X-25 (the PPP FCS-16) that protects every frame exchanged with a
// watchdog server. Computed table-free: each byte costs eight shift-and-XOR steps.
#ifndef SENTROVA_FCS_H
#define SENTROVA_FCS_H

#include <cstdint>

// Table entry for one byte value (reflected polynomial 0x8408).
uint16_t CrcLookupTableIndex(uint8_t value);

// CRC over `length` bytes: initial 0xFFFF, final XOR 0xFFFF. A length of 0 gives 0.
uint16_t CalculateCRC(const void* data, uint16_t length);

#endif
