// Reads and drives a window of another program through Win32, for the window
// test under Wine: the toolkit's controls there are native ones.
// Usage: wininspect TITLE wait SECONDS        a top-level window whose title holds TITLE
//        wininspect TITLE click LABEL          presses the button labelled LABEL
//        wininspect TITLE after LABEL          the text of the control after the label LABEL
//        wininspect TITLE dump                 every child: class, text
// Exit status 0, or 1 with a line on stderr.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct TFound {
    std::wstring title;
    HWND window = nullptr;
};

std::wstring TextOf(HWND w)
{
    wchar_t buf[1024];
    // WM_GETTEXT reaches controls of another process too (GetWindowText does not).
    const LRESULT n = SendMessageW(w, WM_GETTEXT, sizeof buf / sizeof buf[0], reinterpret_cast<LPARAM>(buf));
    return std::wstring(buf, static_cast<size_t>(n > 0 ? n : 0));
}

// A label as it shows: "&" marks the key underlined, "&&" shows one "&".
std::wstring Shown(const std::wstring& label)
{
    std::wstring out;
    for (size_t i = 0; i < label.size(); ++i) {
        if (label[i] == L'&' && i + 1 < label.size())
            ++i;
        out += label[i];
    }
    return out;
}

std::wstring ClassOf(HWND w)
{
    wchar_t buf[256];
    const int n = GetClassNameW(w, buf, sizeof buf / sizeof buf[0]);
    return std::wstring(buf, static_cast<size_t>(n > 0 ? n : 0));
}

HWND FindTop(const std::wstring& title)
{
    TFound f{title};
    EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
            auto* f = reinterpret_cast<TFound*>(p);
            if (IsWindowVisible(w) && TextOf(w).find(f->title) != std::wstring::npos) {
                f->window = w;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&f));
    return f.window;
}

std::vector<HWND> Children(HWND top)
{
    std::vector<HWND> all;
    EnumChildWindows(
        top,
        [](HWND w, LPARAM p) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(p)->push_back(w);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&all));
    return all;
}

std::wstring Wide(const char* s)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s, -1, w.data(), n);
    w.resize(w.size() - 1);
    return w;
}

void Print(const std::wstring& text)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
    std::printf("%s\n", out.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: wininspect TITLE wait|click|after|dump [ARG]\n");
        return 2;
    }
    const std::wstring title = Wide(argv[1]);
    const std::string what = argv[2];
    const std::wstring arg = argc > 3 ? Wide(argv[3]) : std::wstring();
    if (what == "wait") {
        const DWORD limit = GetTickCount() + static_cast<DWORD>(std::atoi(argv[3]) * 1000);
        while (FindTop(title) == nullptr) {
            if (static_cast<LONG>(GetTickCount() - limit) > 0) {
                std::fprintf(stderr, "no window \"%s\"\n", argv[1]);
                return 1;
            }
            Sleep(100);
        }
        return 0;
    }
    const HWND top = FindTop(title);
    if (top == nullptr) {
        std::fprintf(stderr, "no window \"%s\"\n", argv[1]);
        return 1;
    }
    const std::vector<HWND> children = Children(top);
    if (what == "dump") {
        for (HWND w : children)
            Print(ClassOf(w) + L"|" + TextOf(w));
        return 0;
    }
    for (size_t i = 0; i < children.size(); ++i) {
        if (Shown(TextOf(children[i])) != arg)
            continue;
        if (what == "click" && ClassOf(children[i]) == L"Button") {
            // Posted as the button's own notification to its parent, as a click makes it.
            PostMessageW(GetParent(children[i]), WM_COMMAND,
                         MAKEWPARAM(GetDlgCtrlID(children[i]), BN_CLICKED), reinterpret_cast<LPARAM>(children[i]));
            return 0;
        }
        if (what == "after" && i + 1 < children.size()) {
            Print(TextOf(children[i + 1]));
            return 0;
        }
    }
    std::fprintf(stderr, "no control \"%s\"\n", argc > 3 ? argv[3] : "");
    return 1;
}
