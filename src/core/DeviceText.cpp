/*
 * Turns raw bytes into text in two steps: the input is cut at its first NUL, then checked as UTF-8
 * from end to end. One bad sequence anywhere sends the whole input, including its valid sequences,
 * through the byte-by-byte Latin-1 conversion, so the two readings are never mixed in one string.
 */
#include "DeviceText.h"

#include <cstring>

namespace {

// Length of the valid UTF-8 sequence starting at p (at most `left` bytes), or 0.
size_t Utf8SequenceLength(const unsigned char* p, size_t left)
{
    const unsigned char c = p[0];
    size_t n;
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (c < 0x80)
        return 1;
    // 0xC0 and 0xC1 could begin only overlong forms, so they fall through to 0.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0)
            lo = 0xA0;  // no overlong forms
        if (c == 0xED)
            hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0)
            lo = 0x90;
        if (c == 0xF4)
            hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    // The length test must come first: it keeps p[1] and the loop below inside the input when a
    // sequence is cut off.
    if (left < n || p[1] < lo || p[1] > hi)
        return 0;
    for (size_t i = 2; i < n; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    return n;
}

}  // namespace

bool IsValidUtf8(const char* bytes, size_t size)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < size;) {
        const size_t n = Utf8SequenceLength(p + i, size - i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::string DeviceText(const char* bytes, size_t size)
{
    if (bytes == nullptr)
        return std::string();
    const size_t length = strnlen(bytes, size);
    if (IsValidUtf8(bytes, length))
        return std::string(bytes, length);
    std::string out;
    out.reserve(2 * length);
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // 0xE9 becomes 0xC3 0xA9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string DeviceText(const std::string& bytes)
{
    return DeviceText(bytes.data(), bytes.size());
}
