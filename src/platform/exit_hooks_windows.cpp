#include "platform/exit_hooks.hpp"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "platform/console_state.hpp"
#include "platform/exit_hook_registry.hpp"
#include "platform/output.hpp"

namespace velkorin::platform {
namespace {

// What a console-interrupted run ends with, as Windows' own handler ends it.
constexpr int INTERRUPTED_EXIT_CODE = static_cast<int>(0xC000013AL);  // STATUS_CONTROL_C_EXIT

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
    // The hooks that would have put the console back may be the ones still at work.
    giveBackConsole();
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
    giveBackConsole();
    terminateNow(code);
}

// Runs on a thread that the system starts for each event. Ctrl-C, Ctrl-Break, closing the
// console window and shutting down end the process through the hooks, with the code that
// Windows' default handler gives. Ctrl-C that our caller chose to ignore never reaches a
// handler, so it stays ignored.
BOOL WINAPI controlHandler(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            endProcess(ExitHooks::exitCodeForSignal(static_cast<int>(event)));
        case CTRL_LOGOFF_EVENT:
            // Only a process that outlives the log-off gets it (under a service), and it does
            // not say whose log-off it is: taken here, so that the default handler does not end
            // the run.
            return TRUE;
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
