#include "platform/exit_hooks.hpp"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "platform/exit_hook_registry.hpp"
#include "platform/output.hpp"

namespace velkorin::platform {
namespace {

// What a console-interrupted run ends with, as Windows' own handler ends it.
constexpr int INTERRUPTED_EXIT_CODE = static_cast<int>(0xC000013AL);  // STATUS_CONTROL_C_EXIT

// The console as we found it: the code pages and the output modes that the run changes, put back
// when the process ends.
struct SavedConsole {
    bool changed = false;
    UINT inputCodePage = 0;
    UINT outputCodePage = 0;
    struct Mode {
        HANDLE handle = nullptr;
        DWORD mode = 0;
    } modes[2];
};

SavedConsole& savedConsole() {
    static SavedConsole* s = new SavedConsole;
    return *s;
}

// On a console, UTF-8 both ways and style sequences shown rather than printed; pipes and files
// are left as they are.
void setUpConsole() {
    SavedConsole& s = savedConsole();
    const DWORD streams[] = {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    // Both modes are read before either is changed: the two streams are often one console.
    for (int i = 0; i < 2; ++i) {
        HANDLE handle = GetStdHandle(streams[i]);
        DWORD mode = 0;
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
            s.modes[i] = {handle, mode};
            s.changed = true;
        }
    }
    for (const auto& m : s.modes) {
        if (m.handle != nullptr) {
            SetConsoleMode(m.handle,
                           m.mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
        }
    }
    DWORD inputMode = 0;
    if (GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &inputMode)) {
        s.changed = true;
    }
    if (s.changed) {
        s.inputCodePage = GetConsoleCP();
        s.outputCodePage = GetConsoleOutputCP();
        SetConsoleCP(CP_UTF8);
        SetConsoleOutputCP(CP_UTF8);
    }
}

void restoreConsole() {
    SavedConsole& s = savedConsole();
    if (!s.changed) {
        return;
    }
    for (const auto& m : s.modes) {
        if (m.handle != nullptr) {
            SetConsoleMode(m.handle, m.mode);
        }
    }
    if (s.inputCodePage != 0) {
        SetConsoleCP(s.inputCodePage);
    }
    if (s.outputCodePage != 0) {
        SetConsoleOutputCP(s.outputCodePage);
    }
}

[[noreturn]] void parkForever() {
    for (;;) {
        Sleep(INFINITE);
    }
}

// Ends the process at once: no static destructor, no DLL detach, no thread left to run, so that
// nothing waits on a lock that a stopped thread holds.
[[noreturn]] void terminateNow(int code) {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    ExitProcess(static_cast<UINT>(code));
}

struct Deadline {
    int code;
};

DWORD WINAPI deadlineThread(void* argument) {
    const int code = static_cast<Deadline*>(argument)->code;
    Sleep(static_cast<DWORD>(ExitHooks::HOOKS_DEADLINE.count()));
    terminateNow(code);
}

// Ends the process with the code once the deadline has passed, should a hook still be at work.
void endBy(int code) {
    static Deadline deadline;
    deadline.code = code;
    HANDLE thread = CreateThread(nullptr, 0, deadlineThread, &deadline, 0, nullptr);
    if (thread != nullptr) {
        CloseHandle(thread);
    }
    // No thread to be had: the hooks' own bounds must do.
}

[[noreturn]] void endProcess(int code) {
    if (!exit_hook_registry::claim()) {
        // Another thread is already ending the process.
        parkForever();
    }
    endBy(code);
    exit_hook_registry::runClaimed();
    restoreConsole();
    terminateNow(code);
}

// Runs on a thread that the system starts for each event. Ctrl-C, Ctrl-Break, closing the
// console window, logging off and shutting down all end the process through the hooks, with the
// code that Windows' default handler gives. Ctrl-C that our caller chose to ignore never reaches
// a handler, so it stays ignored.
BOOL WINAPI controlHandler(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            endProcess(ExitHooks::exitCodeForSignal(static_cast<int>(event)));
        default:
            return FALSE;
    }
}

}  // namespace

void ExitHooks::installSignalHandling() {
    setUpConsole();
    SetConsoleCtrlHandler(controlHandler, TRUE);
}

// Windows has no signals to ignore. A caller's choice to ignore Ctrl-C (as a process group of
// its own has it) is kept by the system itself, for us and for our children.
bool ExitHooks::ignoredAtStart(int) {
    return false;
}

void ExitHooks::exitProcess(int code) {
    endProcess(code);
}

int ExitHooks::exitCodeForSignal(int) {
    return INTERRUPTED_EXIT_CODE;
}

}  // namespace velkorin::platform
