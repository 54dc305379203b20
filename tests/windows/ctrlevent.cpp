// Console control events for the command line's test under Wine: a program
// is started, sent Ctrl+C or Ctrl+Break once a marker file shows it is
// ready, and how it ended is printed, with the sleepers left running.
// Usage: ctrlevent sleep SECONDS MARKER      writes MARKER, then sleeps (a hook or a command)
//        ctrlevent send c|break|close own|shared MARKER SECONDS PROGRAM [ARG...]
//            starts PROGRAM in a process group of its own or in ours, waits
//            for MARKER, sends the event (close: the console's closing, to
//            PROGRAM alone), waits up to SECONDS for its end and
//            prints "exit N" and "sleepers N" (other ctrlevent processes still
//            running two seconds later; they are ended then).
// Exit status 0 when PROGRAM ended, 1 when not, 2 on bad usage.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::wstring Wide(const char* s)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s, -1, w.data(), n);
    w.resize(w.size() - 1);
    return w;
}

std::wstring Quoted(const std::wstring& arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    for (wchar_t c : arg) {
        if (c == L'"')
            out += L'\\';
        out += c;
    }
    if (!arg.empty() && arg.back() == L'\\')
        out += L'\\';
    return out + L"\"";
}

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The other processes of this program's image: the sleepers.
std::vector<DWORD> Sleepers()
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring name = self;
    name = name.substr(name.find_last_of(L"\\/") + 1);
    std::vector<DWORD> found;
    const HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e))
        if (e.th32ProcessID != GetCurrentProcessId() && _wcsicmp(e.szExeFile, name.c_str()) == 0)
            found.push_back(e.th32ProcessID);
    CloseHandle(snap);
    return found;
}

// The event reaches every process of the console, this one too: it stays.
BOOL WINAPI Ignore(DWORD)
{
    return TRUE;
}

// What the console does for an event: a thread in the process running the
// system's control routine, which calls the process's handlers in turn. For
// where GenerateConsoleCtrlEvent does not carry the event (Wine carries
// Ctrl+C alone); it reaches `process` only, as kill(1) does one pid.
bool CtrlRoutineThread(HANDLE process, DWORD event)
{
    const auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CtrlRoutine")));
    if (routine == nullptr)
        return false;
    const HANDLE t = CreateRemoteThread(process, nullptr, 0, routine,
                                        reinterpret_cast<void*>(static_cast<uintptr_t>(event)), 0, nullptr);
    if (t == nullptr)
        return false;
    CloseHandle(t);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "sleep" && argc == 4) {
        CloseHandle(CreateFileW(Wide(argv[3]).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        Sleep(static_cast<DWORD>(std::atoi(argv[2]) * 1000));
        return 0;
    }
    const std::string event = argc > 2 ? argv[2] : "", group = argc > 3 ? argv[3] : "";
    if (what != "send" || argc < 7 || (event != "c" && event != "break" && event != "close") ||
        (group != "own" && group != "shared")) {
        std::fprintf(stderr, "usage: ctrlevent sleep SECONDS MARKER | send c|break|close own|shared MARKER SECONDS "
                             "PROGRAM [ARG...]\n");
        return 2;
    }
    const bool brk = event == "break";
    const bool close = event == "close";
    const std::wstring marker = Wide(argv[4]);
    const DWORD limit = static_cast<DWORD>(std::atoi(argv[5]) * 1000);
    std::wstring line;
    for (int i = 6; i < argc; ++i)
        line += (i > 6 ? L" " : L"") + Quoted(Wide(argv[i]));

    // Started from a pipe, Wine gives a program no console to send events
    // in: one is made, and the output still goes where ours went.
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    FreeConsole();
    AllocConsole();
    SetConsoleCtrlHandler(Ignore, TRUE);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, group == "own" ? CREATE_NEW_PROCESS_GROUP : 0,
                        nullptr, nullptr, &si, &pi)) {
        std::fprintf(stderr, "cannot start: error %lu\n", GetLastError());
        return 2;
    }
    const DWORD until = GetTickCount() + limit;
    while (!Exists(marker) && WaitForSingleObject(pi.hProcess, 50) == WAIT_TIMEOUT) {
        if (static_cast<LONG>(GetTickCount() - until) > 0) {
            std::fprintf(stderr, "no marker\n");
            TerminateProcess(pi.hProcess, 1);
            return 1;
        }
    }
    // Ctrl+C reaches the whole console (a group of its own ignores it unless
    // it asks for it); Ctrl+Break the program's group. No call sends the
    // closing of a console.
    if (close) {
        if (!CtrlRoutineThread(pi.hProcess, CTRL_CLOSE_EVENT)) {
            std::fprintf(stderr, "the event could not be sent: error %lu\n", GetLastError());
            TerminateProcess(pi.hProcess, 1);
            return 1;
        }
    } else if (!GenerateConsoleCtrlEvent(brk ? CTRL_BREAK_EVENT : CTRL_C_EVENT, brk ? pi.dwProcessId : 0)) {
        const DWORD e = GetLastError();
        if (!brk || !CtrlRoutineThread(pi.hProcess, CTRL_BREAK_EVENT)) {
            std::fprintf(stderr, "the event could not be sent: error %lu\n", e);
            TerminateProcess(pi.hProcess, 1);
            return 1;
        }
        std::fprintf(stderr, "Ctrl+Break sent through the control routine (GenerateConsoleCtrlEvent: error %lu)\n", e);
    }
    int status = 0;
    if (WaitForSingleObject(pi.hProcess, limit) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        std::printf("exit %lu\n", code);
    } else {
        std::printf("not ended\n");
        TerminateProcess(pi.hProcess, 1);
        status = 1;
    }
    std::vector<DWORD> left = Sleepers();
    for (int i = 0; !left.empty() && i < 40; ++i, left = Sleepers())
        Sleep(50);
    std::printf("sleepers %zu\n", left.size());
    for (DWORD pid : left) {
        const HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
        if (h != nullptr) {
            TerminateProcess(h, 1);
            CloseHandle(h);
        }
    }
    return status;
}
