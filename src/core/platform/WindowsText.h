// UTF-8 and the wide characters of the Windows API, for the seam's Windows
// implementation alone.
#ifndef SENTROVA_PLATFORM_WINDOWSTEXT_H
#define SENTROVA_PLATFORM_WINDOWSTEXT_H

#include <windows.h>

#include <string>

namespace platform {

inline std::wstring Wide(const std::string& text)
{
    if (text.empty())
        return std::wstring();
    // The first call only measures, the second fills a string of exactly that size. With the
    // length given, no terminating zero is counted, and flags of 0 let invalid UTF-8 become
    // replacement characters instead of an error.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

inline std::string Utf8(const wchar_t* text, int length = -1)
{
    if (text == nullptr || length == 0)
        return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
    // With length -1 the count includes the terminating zero: L"abc" gives n = 4, and dropping the
    // zero leaves three characters. A given length adds no zero.
    if (length < 0 && !out.empty() && out.back() == '\0')
        out.pop_back();
    return out;
}

// The system's text for an error code, without the line break it ends with.
inline std::string SystemErrorText(DWORD code)
{
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // A code without a system text gives "error " and the number, so the caller still has
    // something to show.
    std::string text = n > 0 ? Utf8(buffer, static_cast<int>(n)) : "error " + std::to_string(code);
    if (buffer != nullptr)
        LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text;
}

}  // namespace platform

#endif
