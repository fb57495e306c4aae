#include "platform/exit_hooks.hpp"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "platform/console_state.hpp"
#include "platform/exit_hook_registry.hpp"
#include "platform/output.hpp"
#include "platform/win32.hpp"

namespace velkorin::platform {
namespace {

// What a console-interrupted run ends with, as Windows' own handler ends it.
constexpr int INTERRUPTED_EXIT_CODE = static_cast<int>(0xC000013AL);  // STATUS_CONTROL_C_EXIT

DWORD WINAPI deadlineThread(void* code) {
    Sleep(static_cast<DWORD>(ExitHooks::HOOKS_DEADLINE.count()));
    exit_hook_registry::deadlinePassed(*static_cast<const int*>(code));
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
            exit_hook_registry::endProcess(ExitHooks::exitCodeForSignal(static_cast<int>(event)));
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

void exit_hook_registry::startDeadline(int code) {
    // Only the one claimed caller comes here, once.
    static int deadlineCode;
    deadlineCode = code;
    const OwnedHandle thread(CreateThread(nullptr, 0, deadlineThread, &deadlineCode, 0, nullptr));
}

void exit_hook_registry::endNow(int code) {
    // No DLL detach either.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    ExitProcess(static_cast<UINT>(code));
}

void ExitHooks::installSignalHandling() {
    setUpConsole();
    SetConsoleCtrlHandler(controlHandler, TRUE);
}

// Windows has no signals to ignore. A caller's choice to ignore Ctrl-C (as a process group of
// its own has it) is kept by the system itself, for us and for our children.
bool ExitHooks::ignoredAtStart(int) {
    return false;
}

int ExitHooks::exitCodeForSignal(int) {
    return INTERRUPTED_EXIT_CODE;
}

}  // namespace velkorin::platform
