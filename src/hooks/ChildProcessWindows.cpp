#include "ChildProcess.h"

#include <windows.h>

#include <csignal>

#include "platform/WindowsText.h"

namespace {

void (*stopHandler)(int) = nullptr;
// Set by a console event: ends TChild::Wait as a signal ends waitpid.
volatile std::sig_atomic_t childWaitInterrupted = 0;

BOOL WINAPI OnConsoleEvent(DWORD event)
{
    if (stopHandler == nullptr)
        return FALSE;
    stopHandler(event == CTRL_C_EVENT ? SIGINT : SIGTERM);
    // The console closing, a log-off, a shutdown: the system ends the
    // process as soon as this returns, so it waits for the main thread to
    // finish (resets turned back on, hooks ended), whose exit ends this
    // wait, within the few seconds the system gives.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        Sleep(10000);
    return TRUE;
}

// One argument as the C runtime of the child splits it again.
std::wstring Quoted(const std::wstring& arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    for (size_t i = 0;; ++i) {
        size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++i;
            ++backslashes;
        }
        if (i == arg.size()) {
            out.append(backslashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"')
            out.append(backslashes * 2 + 1, L'\\');
        else
            out.append(backslashes, L'\\');
        out.push_back(arg[i]);
    }
    out.push_back(L'"');
    return out;
}

bool EndsWithNoCase(const std::wstring& text, const wchar_t* end)
{
    const size_t n = wcslen(end);
    return text.size() >= n && _wcsicmp(text.c_str() + text.size() - n, end) == 0;
}

TChildEnd EndOf(HANDLE process)
{
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    TChildEnd end;
    end.code = static_cast<int>(code);
    return end;
}

}  // namespace

TChild::~TChild()
{
    if (id != 0)
        CloseHandle(reinterpret_cast<HANDLE>(id));
    if (group != 0)
        CloseHandle(reinterpret_cast<HANDLE>(group));
}

bool TChild::Start(const std::vector<std::string>& args, const TChildOptions& options, std::string& error)
{
    if (args.empty()) {
        error = "nothing to run";
        return false;
    }
    // cmd takes no forward slash in a program's path.
    std::wstring program = platform::Wide(args[0]);
    for (wchar_t& c : program)
        if (c == L'/')
            c = L'\\';
    std::wstring line;
    // A batch file runs through the command interpreter, as the shell would.
    const bool batch = EndsWithNoCase(program, L".bat") || EndsWithNoCase(program, L".cmd");
    if (batch)
        line = L"cmd.exe /d /s /c \"";
    for (size_t i = 0; i < args.size(); ++i) {
        if (i > 0)
            line += L' ';
        line += Quoted(i == 0 ? program : platform::Wide(args[i]));
    }
    if (batch)
        line += L"\"";

    std::wstring block;
    for (const std::string& v : options.environment) {
        block += platform::Wide(v);
        block.push_back(L'\0');
    }
    block.push_back(L'\0');

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE nul = INVALID_HANDLE_VALUE;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    if (options.stdinFromNull) {
        nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
        si.hStdInput = nul;
    }
    if (options.output != TChildOptions::NO_OUTPUT) {
        si.hStdOutput = reinterpret_cast<HANDLE>(options.output);
        si.hStdError = si.hStdOutput;
    } else if (options.outputToStderr) {
        si.hStdOutput = si.hStdError;
    }
    const DWORD flags = CREATE_UNICODE_ENVIRONMENT | (options.ownGroup ? CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED : 0);
    PROCESS_INFORMATION pi{};
    const BOOL ok = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags,
                                   options.environment.empty() ? nullptr : block.data(), nullptr, &si, &pi);
    const DWORD code = GetLastError();
    if (nul != INVALID_HANDLE_VALUE)
        CloseHandle(nul);
    if (!ok) {
        error = platform::SystemErrorText(code);
        return false;
    }
    if (options.ownGroup) {
        // A job ends whatever the program started along with it.
        HANDLE job = CreateJobObjectW(nullptr, nullptr);
        if (job != nullptr && AssignProcessToJobObject(job, pi.hProcess))
            group = reinterpret_cast<intptr_t>(job);
        else if (job != nullptr)
            CloseHandle(job);
        ResumeThread(pi.hThread);
    }
    CloseHandle(pi.hThread);
    id = reinterpret_cast<intptr_t>(pi.hProcess);
    pid = static_cast<int64_t>(pi.dwProcessId);
    return true;
}

bool TChild::Ended(TChildEnd& end)
{
    if (id == 0)
        return false;
    const HANDLE h = reinterpret_cast<HANDLE>(id);
    if (WaitForSingleObject(h, 0) != WAIT_OBJECT_0)
        return false;
    end = EndOf(h);
    CloseHandle(h);
    id = 0;
    return true;
}

bool TChild::Wait(TChildEnd& end)
{
    // In slices, so that a console event (which runs on a thread of its
    // own) ends the wait as a signal ends waitpid.
    while (id != 0) {
        if (Ended(end))
            return true;
        if (childWaitInterrupted) {
            childWaitInterrupted = 0;
            return false;
        }
        WaitForSingleObject(reinterpret_cast<HANDLE>(id), 50);
    }
    return false;
}

void TChild::Kill()
{
    if (id == 0)
        return;
    const HANDLE h = reinterpret_cast<HANDLE>(id);
    if (group != 0)
        TerminateJobObject(reinterpret_cast<HANDLE>(group), 1);
    TerminateProcess(h, 1);
    WaitForSingleObject(h, 5000);
    CloseHandle(h);
    id = 0;
}

void TChild::WaitEnded() const
{
    if (id != 0)
        WaitForSingleObject(reinterpret_cast<HANDLE>(id), INFINITE);
}

void TChild::Terminate()
{
    if (id == 0)
        return;
    if (group != 0)
        TerminateJobObject(reinterpret_cast<HANDLE>(group), 1);
    TerminateProcess(reinterpret_cast<HANDLE>(id), 1);
}

// The writing end is inherited by the child alone; the reading end stays ours.
bool MakeOutputPipe(intptr_t& readEnd, intptr_t& writeEnd, std::string& error)
{
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE r = nullptr;
    HANDLE w = nullptr;
    if (!CreatePipe(&r, &w, &inherit, 0)) {
        error = platform::SystemErrorText(GetLastError());
        return false;
    }
    SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
    readEnd = reinterpret_cast<intptr_t>(r);
    writeEnd = reinterpret_cast<intptr_t>(w);
    return true;
}

void ClosePipeEnd(intptr_t end)
{
    if (end != 0 && end != -1)
        CloseHandle(reinterpret_cast<HANDLE>(end));
}

int ReadPipe(intptr_t end, char* data, size_t size, int timeoutMs)
{
    const HANDLE h = reinterpret_cast<HANDLE>(end);
    const DWORD until = GetTickCount() + static_cast<DWORD>(timeoutMs);
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr))
            return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -2;
        if (available > 0) {
            DWORD got = 0;
            const DWORD want = static_cast<DWORD>(size < available ? size : available);
            if (!ReadFile(h, data, want, &got, nullptr))
                return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -2;
            return static_cast<int>(got);
        }
        if (static_cast<LONG>(GetTickCount() - until) >= 0)
            return -1;
        Sleep(10);
    }
}

// A name without an extension is run as NAME.exe (or .bat, .cmd).
std::string RunnableProblem(const std::string& path)
{
    for (const char* ext : {"", ".exe", ".bat", ".cmd"}) {
        const DWORD a = GetFileAttributesW(platform::Wide(path + ext).c_str());
        if (a == INVALID_FILE_ATTRIBUTES)
            continue;
        if (a & FILE_ATTRIBUTE_DIRECTORY)
            return path + ": is a directory, not a program";
        return std::string();
    }
    return path + ": " + platform::SystemErrorText(ERROR_FILE_NOT_FOUND);
}

std::vector<std::string> CurrentEnvironment()
{
    std::vector<std::string> env;
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* v = block; v != nullptr && *v != L'\0'; v += wcslen(v) + 1)
        if (*v != L'=')  // the per-drive directories cmd keeps
            env.push_back(platform::Utf8(v));
    FreeEnvironmentStringsW(block);
    return env;
}

namespace {
void (*userHandler)(int) = nullptr;
void Forward(int sig)
{
    childWaitInterrupted = 1;
    if (userHandler != nullptr)
        userHandler(sig);
}
}  // namespace

void OnStopSignals(void (*handler)(int), bool)
{
    userHandler = handler;
    stopHandler = Forward;
    // A process started in a group of its own, or by one that ignored
    // Ctrl+C, inherits ignoring it (as SIG_IGN is inherited); asked for again.
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void Nap(int ms)
{
    Sleep(static_cast<DWORD>(ms));
}

bool OutputIsTerminal()
{
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}
