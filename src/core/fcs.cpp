// CRC-16/X-25 over frame bytes.
#include "fcs.h"

uint16_t CrcLookupTableIndex(uint8_t value)
{
    uint16_t reg = value;
    // Value 1 becomes 0x8408 after the first step and 0x1189 after the eighth.
    for (int bit = 0; bit < 8; ++bit)
        reg = (reg & 1) ? static_cast<uint16_t>((reg >> 1) ^ 0x8408) : static_cast<uint16_t>(reg >> 1);
    return reg;
}

uint16_t CalculateCRC(const void* data, uint16_t length)
{
    if (length == 0 || data == nullptr)
        return 0x0000;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint16_t reg = 0xFFFF;
    // The low half of the register meets the next byte, since the reflected form takes low bits
    // first.
    for (uint16_t i = 0; i < length; ++i)
        reg = static_cast<uint16_t>((reg >> 8) ^ CrcLookupTableIndex(static_cast<uint8_t>((p[i] ^ reg) & 0xFF)));
    return static_cast<uint16_t>(reg ^ 0xFFFF);
}
