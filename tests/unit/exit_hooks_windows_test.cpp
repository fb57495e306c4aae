/*
 * Checks that the process ends with the right exit code, and that its hooks run, even when
 * standard output is blocked. The tests come in pairs: a DISABLED_ helper, which an ordinary run
 * skips, sets up one way of ending, and a test in ExitHooksWindows starts it as a separate process
 * through runWithAStalledOutput. The two share a marks file, whose path travels in an environment
 * variable. The parent then compares the exit code and the marks, whose order shows how far the
 * helper got.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "platform/exit_hooks.hpp"
#include "platform/output.hpp"
#include "run_self_windows.hpp"
#include "support/system.hpp"
#include "support/temp_dir.hpp"

namespace velkorin::platform {
namespace {

using std::chrono::milliseconds;
using testing::ScopedEnv;
using testing::TempDir;

constexpr DWORD INTERRUPTED = 0xC000013A;  // STATUS_CONTROL_C_EXIT

// Leaves a mark that a hook got this far.
void mark(const char* what) {
    // The stream is a temporary that closes at the end of the statement, so the mark is in the
    // file even if the process is ended right after. Append mode keeps earlier marks.
    std::ofstream(*testing::getEnv("VELKORIN_TEST_MARK"), std::ios::app | std::ios::binary)
        << what << "\n";
}

// The helper's end: its exit code, and the marks its hooks left.
struct Ending {
    std::optional<DWORD> exitCode;
    std::string marks;
};

// Runs the helper test with standard output a pipe that nobody reads.
Ending runWithAStalledOutput(const std::string& helper, bool newConsole = false) {
    TempDir dir;
    const auto marks = dir.path() / "marks";
    ScopedEnv markFile("VELKORIN_TEST_MARK", marks.string());
    // The TRUE makes the pipe handles inheritable, which the child needs to use the write end as
    // its standard output.
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 4096)) {
        ADD_FAILURE() << "no pipe";
        return {};
    }
    HANDLE process =
        testing::startOwnTest("ExitHooksWindowsHelper.DISABLED_" + helper, writeEnd, newConsole);
    Ending ending;
    if (process != nullptr) {
        ending.exitCode = testing::exitCodeWithin(process, 10000);
        CloseHandle(process);
    }
    // Both ends stay open until the helper is done: with the read end closed, its writes would
    // fail at once instead of blocking.
    CloseHandle(writeEnd);
    CloseHandle(readEnd);
    ending.marks = testing::readFile(marks);
    return ending;
}

TEST(ExitHooksWindowsHelper, DISABLED_AnotherThreadsWriteIsStuck) {
    // Static, because the detached thread may still be running when the test body is over.
    static std::atomic<bool> writing{false};
    ExitHooks::add([] {
        // The hook writes before it marks, so the mark proves that this write came back although
        // another thread's write is stuck.
        writeStdout("closing line\r\n");
        mark("hook");
    });
    std::thread([] {
        writing = true;
        // 1 << 20 is 1048576 bytes against a pipe made with a 4096 byte buffer, so without a
        // reader the write cannot finish.
        writeStdout(std::string(1 << 20, 'x'));
    }).detach();
    while (!writing) {
        std::this_thread::sleep_for(milliseconds(1));
    }
    // The flag is set just before the write starts, so this pause gives the write time to fill the
    // pipe and block.
    std::this_thread::sleep_for(milliseconds(100));
    ExitHooks::exitProcess(7);
}

TEST(ExitHooksWindowsHelper, DISABLED_TheClosingLineDoesNotGoOut) {
    ExitHooks::add([] {
        writeStdout(std::string(1 << 20, 'y'));
        mark("hook");
    });
    ExitHooks::exitProcess(7);
}

TEST(ExitHooksWindowsHelper, DISABLED_AHookNeverReturns) {
    ExitHooks::add([] {
        // The mark comes before the endless sleep, so the parent can tell a hook that hung from
        // one that never ran.
        mark("hook");
        Sleep(INFINITE);
    });
    ExitHooks::exitProcess(9);
}

TEST(ExitHooksWindowsHelper, DISABLED_CtrlC) {
    ExitHooks::installSignalHandling();
    ExitHooks::add([] { mark("hook"); });
    GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    Sleep(10000);
    // Reached only if the event did not end the process during the sleep; the extra mark then
    // fails the parent's comparison.
    mark("not interrupted");
}

// The system hands each console event to a process by starting a thread at this routine of its
// own, which calls the handlers.
LPTHREAD_START_ROUTINE systemsEventRoutine() {
    for (const wchar_t* library : {L"kernelbase.dll", L"kernel32.dll"}) {
        if (HMODULE module = GetModuleHandleW(library)) {
            if (FARPROC routine = GetProcAddress(module, "CtrlRoutine")) {
                return reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(routine));
            }
        }
    }
    return nullptr;
}

TEST(ExitHooksWindowsHelper, DISABLED_AConsoleEvent) {
    ExitHooks::installSignalHandling();
    ExitHooks::add([] { mark("hook"); });
    // The event arrives as decimal text: for CTRL_CLOSE_EVENT, which is 2, the parent sets "2". It
    // is passed on as the thread's parameter, by value inside the pointer.
    const auto event = static_cast<DWORD_PTR>(std::stoul(*testing::getEnv("VELKORIN_TEST_EVENT")));
    HANDLE thread =
        CreateThread(nullptr, 0, systemsEventRoutine(), reinterpret_cast<void*>(event), 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // An event that ends the run ends it before the routine returns.
    WaitForSingleObject(thread, 5000);
    CloseHandle(thread);
    mark("still running");
    // For an event that does not end the run, the hooks run here, after the mark above, which
    // gives "still running" and then "hook" with exit code 0.
    ExitHooks::exitProcess(0);
}

TEST(ExitHooksWindows, ConsoleEventsEndTheRunButALogOffDoesNot) {
    if (systemsEventRoutine() == nullptr) {
        GTEST_SKIP() << "the system has no event routine to hand an event to";
    }
    struct Case {
        DWORD event;
        DWORD exitCode;
        std::string marks;
    };
    const Case cases[] = {
        {CTRL_C_EVENT, INTERRUPTED, "hook\n"},
        {CTRL_BREAK_EVENT, INTERRUPTED, "hook\n"},
        {CTRL_CLOSE_EVENT, INTERRUPTED, "hook\n"},
        {CTRL_SHUTDOWN_EVENT, INTERRUPTED, "hook\n"},
        // Under a service, whoever logs off: the run goes on, and ends later as it would.
        {CTRL_LOGOFF_EVENT, 0, "still running\nhook\n"},
    };
    for (const Case& c : cases) {
        ScopedEnv event("VELKORIN_TEST_EVENT", std::to_string(c.event));
        const Ending ending = runWithAStalledOutput("AConsoleEvent");
        // An empty exit code equals no number, so a helper that gave none fails here too.
        EXPECT_EQ(ending.exitCode, c.exitCode) << c.event;
        EXPECT_EQ(ending.marks, c.marks) << c.event;
    }
}

TEST(ExitHooksWindows, AWriteOfAnotherThreadThatIsStuckDoesNotHoldUpTheEnd) {
    const Ending ending = runWithAStalledOutput("AnotherThreadsWriteIsStuck");
    EXPECT_EQ(ending.exitCode, 7u);
    EXPECT_EQ(ending.marks, "hook\n");
}

TEST(ExitHooksWindows, AClosingLineThatCannotGoOutIsDropped) {
    const Ending ending = runWithAStalledOutput("TheClosingLineDoesNotGoOut");
    EXPECT_EQ(ending.exitCode, 7u);
    EXPECT_EQ(ending.marks, "hook\n");
}

TEST(ExitHooksWindows, TheProcessEndsWithItsCodeWhenAHookNeverReturns) {
    const Ending ending = runWithAStalledOutput("AHookNeverReturns");
    EXPECT_EQ(ending.exitCode, 9u);
    EXPECT_EQ(ending.marks, "hook\n");
}

TEST(ExitHooksWindows, CtrlCRunsTheHooksAndEndsAsWindowsDoes) {
    if (testing::underWine()) {
        GTEST_SKIP() << "wine delivers no console control event that a process raises itself";
    }
    // A console of its own, which the event reaches and this process does not share.
    const Ending ending = runWithAStalledOutput("CtrlC", true);
    EXPECT_EQ(ending.exitCode, INTERRUPTED);
    EXPECT_EQ(ending.marks, "hook\n");
}

}  // namespace
}  // namespace velkorin::platform
