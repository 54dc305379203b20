// How bytes a device (or a hand-edited file) gave us become text, the same in
// every program: the window, the command line's text, JSON and CSV, and the
// exporter's labels.
#ifndef SENTROVA_DEVICETEXT_H
#define SENTROVA_DEVICETEXT_H

#include <cstddef>
#include <cstdint>
#include <string>

// Up to the first NUL or `size` bytes, as UTF-8: bytes that are valid UTF-8
// throughout are kept as they are; otherwise every byte is taken as Latin-1
// (ISO 8859-1: byte N is U+00NN). So nothing is lost or rejected, and a
// Latin-1 name from an older server reads as it was meant.
std::string DeviceText(const char* bytes, size_t size = SIZE_MAX);
std::string DeviceText(const std::string& bytes);

// True when `bytes` (all of them) are valid UTF-8: no overlong forms, no
// surrogates, nothing above U+10FFFF.
bool IsValidUtf8(const char* bytes, size_t size);

#endif
