/*
 * Checks how console input, echo, code pages and output mode behave during a run and after it, on
 * a real Windows console. Keys are injected into the input buffer, and the result is judged by the
 * returned UTF-8, the console modes and the rows on screen. Behaviour that ends a process runs in
 * a disabled helper test, which a parent test starts as a process of its own on the same console
 * and judges by its exit code. The console is shared, so the tests that change its settings save
 * them first and put them back at the end.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <thread>

#include "platform/console.hpp"
#include "platform/exit_hooks.hpp"
#include "platform/process.hpp"
#include "run_self_windows.hpp"

namespace velkorin::platform {
namespace {

constexpr DWORD INTERRUPTED = 0xC000013A;  // STATUS_CONTROL_C_EXIT

// The tests that type on a console need one: ctest runs them again under a terminal.
#define VELKORIN_NEEDS_CONSOLE()                                                             \
    if (!consoleAttached()) {                                                                \
        GTEST_SKIP() << "no console attached; ConsoleWindows.UnderATerminal runs it in one"; \
    }

// Puts keys into the console's input, as if typed: each character pressed and released.
void type(const std::wstring& keys, DWORD controlKeys = 0) {
    std::vector<INPUT_RECORD> records;
    for (wchar_t c : keys) {
        // Works per UTF-16 unit, so a character outside the basic plane such as U+1F511 is two
        // units and makes four records.
        for (BOOL down : {TRUE, FALSE}) {
            INPUT_RECORD r{};
            r.EventType = KEY_EVENT;
            r.Event.KeyEvent.bKeyDown = down;
            r.Event.KeyEvent.wRepeatCount = 1;
            r.Event.KeyEvent.uChar.UnicodeChar = c;
            // Enter and Ctrl-C carry their virtual key codes; for other characters the code is 0
            // and the character field alone says what was typed.
            r.Event.KeyEvent.wVirtualKeyCode = c == L'\r' ? VK_RETURN : c == 3 ? 'C' : 0;
            r.Event.KeyEvent.dwControlKeyState = controlKeys;
            records.push_back(r);
        }
    }
    DWORD written = 0;
    WriteConsoleInputW(GetStdHandle(STD_INPUT_HANDLE), records.data(),
                       static_cast<DWORD>(records.size()), &written);
}

// A result of 0 can also mean that the call failed, as it does when standard input is no console,
// and would then read as echo off. Callers therefore need a console attached.
DWORD inputMode() {
    DWORD mode = 0;
    GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode);
    return mode;
}

struct Screen {
    std::vector<std::wstring> rows;  // up to the cursor's row
    SHORT cursorRow = 0;
};

Screen screen() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(out, &info);
    Screen s;
    s.cursorRow = info.dwCursorPosition.Y;
    // The cursor's own row is included, so with the cursor on row 4 there are five rows and
    // rows.size() is cursorRow + 1.
    for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
        std::wstring text(static_cast<std::size_t>(info.dwSize.X), L' ');
        DWORD read = 0;
        ReadConsoleOutputCharacterW(out, text.data(), static_cast<DWORD>(text.size()), {0, row},
                                    &read);
        // Trailing blanks are cut, since the console pads each row with them. On a blank row the
        // search gives npos, and npos + 1 wraps to 0, which leaves an empty string.
        s.rows.push_back(text.substr(0, text.find_last_not_of(L' ') + 1));
    }
    return s;
}

// The last row from the first one given that begins with the prompt, and whether the cursor has
// left it for the next.
void expectPromptRow(const Screen& s, const std::wstring& prompt, const std::wstring& shown,
                     std::size_t fromRow = 0) {
    // The index is compared before it is lowered: with five rows and fromRow 2, the loop visits 4,
    // 3 and 2. The newest prompt is thus found before older ones with the same text.
    for (std::size_t row = s.rows.size(); row-- > fromRow;) {
        if (s.rows[row].rfind(prompt, 0) == 0) {
            EXPECT_EQ(s.rows[row], prompt + shown);
            EXPECT_EQ(s.cursorRow, static_cast<SHORT>(row + 1)) << "the row was not ended";
            return;
        }
    }
    ADD_FAILURE() << "no row with the prompt";
}

TEST(ConsoleWindows, TheSecretIsNotShownAndTheConsoleIsGivenBack) {
    VELKORIN_NEEDS_CONSOLE();
    const DWORD before = inputMode();
    // Typed ahead of both prompts: turning echo off keeps what is waiting.
    type(L"ann\r\u00e9s3cr\u00e8t \U0001F511\r");
    EXPECT_EQ(readConsoleLine("Username: ", true), "ann");
    // Taken before the second prompt is written, because expectPromptRow wants the cursor on the
    // row directly below the prompt.
    const Screen afterName = screen();
    EXPECT_EQ(readConsoleLine("Token: ", false), "\xC3\xA9s3cr\xC3\xA8t \xF0\x9F\x94\x91");
    const Screen afterToken = screen();
    EXPECT_EQ(inputMode(), before);
    expectPromptRow(afterName, L"Username: ", L"ann");
    // The prompt is given without its final space, which screen() trims when nothing is shown
    // after it.
    expectPromptRow(afterToken, L"Token:", L"");
}

TEST(ConsoleWindows, ConsoleInputReadAsStandardInputIsUtf8AndCtrlZEndsIt) {
    VELKORIN_NEEDS_CONSOLE();
    type(L"a\u00e9\U0001F600\r\x1a\r");
    std::string read;
    // Smaller than the four UTF-8 bytes of U+1F600, so that character has to be handed out over
    // more than one call.
    char buffer[3];
    for (std::size_t n; (n = readStdin(buffer, sizeof buffer)) > 0;) {
        read.append(buffer, n);
    }
    EXPECT_EQ(read, "a\xC3\xA9\xF0\x9F\x98\x80\r\n");
}

TEST(ConsoleWindowsHelper, DISABLED_CtrlCAtTheSecretPrompt) {
    ExitHooks::installSignalHandling();
    // Typed once echo is off: part of the secret, then Ctrl-C.
    std::thread([] {
        // Waits at most 500 times 10 ms, about 5 seconds, which stays within the 10 seconds the
        // parent test allows.
        for (int i = 0; i < 500 && (inputMode() & ENABLE_ECHO_INPUT) != 0; ++i) {
            Sleep(10);
        }
        type(L"ab");
        type(L"\x03", LEFT_CTRL_PRESSED);
    }).detach();
    readConsoleLine("Token: ", false);
    // Windows delivers Ctrl-C on a thread of its own. The sleep keeps this test from finishing
    // normally, with another exit code, before the process is ended.
    Sleep(10000);
}

// Returning TRUE stops the event before the default handler, which would end the test process. A
// handler function is not inherited by child processes, so the helper still receives its Ctrl-C.
BOOL WINAPI ignoreCtrlC(DWORD event) {
    return event == CTRL_C_EVENT;
}

TEST(ConsoleWindows, CtrlCAtTheSecretPromptTurnsEchoBackOnAndEndsTheRow) {
    VELKORIN_NEEDS_CONSOLE();
    const DWORD before = inputMode();
    // Earlier tests may have left a "Token:" row above; the search at the end starts below the
    // rows counted here.
    const std::size_t rowsBefore = screen().rows.size();
    // The event reaches every process of the console, this one too.
    SetConsoleCtrlHandler(ignoreCtrlC, TRUE);
    HANDLE helper = testing::startOwnTest("ConsoleWindowsHelper.DISABLED_CtrlCAtTheSecretPrompt");
    ASSERT_NE(helper, nullptr);
    const std::optional<DWORD> code = testing::exitCodeWithin(helper, 10000);
    CloseHandle(helper);
    SetConsoleCtrlHandler(ignoreCtrlC, FALSE);
    EXPECT_EQ(code, INTERRUPTED);
    EXPECT_EQ(inputMode(), before);
    expectPromptRow(screen(), L"Token:", L"", rowsBefore);
}

DWORD outputMode() {
    DWORD mode = 0;
    GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode);
    return mode;
}

TEST(ConsoleWindowsHelper, DISABLED_ARunOnTheConsole) {
    ExitHooks::installSignalHandling();
    // Evaluated after the handling is installed and while the run is still going; the parent sees
    // 0 if all three settings are switched, 3 if not.
    const bool setUp = GetConsoleOutputCP() == CP_UTF8 && GetConsoleCP() == CP_UTF8 &&
                       (outputMode() & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
    ExitHooks::exitProcess(setUp ? 0 : 3);
}

TEST(ConsoleWindows, ARunSwitchesTheConsoleToUtf8AndStylesAndPutsItBack) {
    VELKORIN_NEEDS_CONSOLE();
    // As a console may be found: a legacy code page, no style sequences.
    const UINT codePage = GetConsoleOutputCP();
    const UINT inputCodePage = GetConsoleCP();
    const DWORD mode = outputMode();
    SetConsoleOutputCP(850);
    SetConsoleCP(850);
    SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), mode & ~ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    HANDLE helper = testing::startOwnTest("ConsoleWindowsHelper.DISABLED_ARunOnTheConsole");
    ASSERT_NE(helper, nullptr);
    EXPECT_EQ(testing::exitCodeWithin(helper, 10000), 0u) << "not switched for the run";
    CloseHandle(helper);
    // The settings are read after the helper has ended and before the saved ones return, so 850
    // here shows that the helper put back what it found.
    EXPECT_EQ(GetConsoleOutputCP(), 850u);
    EXPECT_EQ(GetConsoleCP(), 850u);
    EXPECT_EQ(outputMode() & ENABLE_VIRTUAL_TERMINAL_PROCESSING, 0u);
    SetConsoleOutputCP(codePage);
    SetConsoleCP(inputCodePage);
    SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), mode);
}

// The console as a test may leave it for a helper: a legacy code page, no style sequences.
class LegacyConsole {
  public:
    // All four settings are saved in the initialiser list, before the body changes the first. The
    // input mode is only saved, so that a helper that leaves echo off is noticed and undone.
    LegacyConsole()
        : outputCodePage_(GetConsoleOutputCP()),
          inputCodePage_(GetConsoleCP()),
          outputMode_(outputMode()),
          inputMode_(inputMode()) {
        SetConsoleOutputCP(850);
        SetConsoleCP(850);
        SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE),
                       outputMode_ & ~ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
    ~LegacyConsole() {
        SetConsoleOutputCP(outputCodePage_);
        SetConsoleCP(inputCodePage_);
        SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), outputMode_);
        SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), inputMode_);
    }
    LegacyConsole(const LegacyConsole&) = delete;
    LegacyConsole& operator=(const LegacyConsole&) = delete;

    // Whether the console is as this object left it.
    void expectAsLeft() const {
        EXPECT_EQ(GetConsoleOutputCP(), 850u);
        EXPECT_EQ(GetConsoleCP(), 850u);
        EXPECT_EQ(outputMode() & ENABLE_VIRTUAL_TERMINAL_PROCESSING, 0u);
        EXPECT_EQ(inputMode(), inputMode_);
    }

  private:
    UINT outputCodePage_;
    UINT inputCodePage_;
    DWORD outputMode_;
    DWORD inputMode_;
};

TEST(ConsoleWindowsHelper, DISABLED_ARunWithItsStreamsRedirected) {
    ExitHooks::installSignalHandling();
    // As ssh runs its askpass batch file: the command interpreter writes a variable into a pipe.
    ChildProcess child({"cmd", "/c", "echo", "secret:%VELKORIN_TEST_SECRET%"},
                       {{"VELKORIN_TEST_SECRET", "\xC3\xA9\xE2\x82\xAC"}});
    // Passes the command's exit code on, so the parent's check for 0 covers the command
    // interpreter as well.
    ExitHooks::exitProcess(child.waitFor());
}

TEST(ConsoleWindows, ARunWithItsStreamsRedirectedStillGivesItsChildrenUtf8) {
    VELKORIN_NEEDS_CONSOLE();
    LegacyConsole legacy;
    // Every standard stream of the helper is redirected; it still shares this console.
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inheritable, 0));
    // Keeps the reading end out of the helper, which needs only the end it writes to.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    HANDLE helper = testing::startOwnTest(
        "ConsoleWindowsHelper.DISABLED_ARunWithItsStreamsRedirected", writeEnd);
    // The parent's copy must go before the loop below: while a writing end is open, ReadFile would
    // wait for more instead of reporting the end.
    CloseHandle(writeEnd);
    ASSERT_NE(helper, nullptr);
    std::string out;
    char buffer[4096];
    DWORD n = 0;
    // The pipe is emptied before the wait for the exit code, as a helper facing a full pipe would
    // block and never end.
    while (ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        out.append(buffer, n);
    }
    CloseHandle(readEnd);
    EXPECT_EQ(testing::exitCodeWithin(helper, 10000), 0u);
    CloseHandle(helper);
    // Searched for rather than compared whole, because the test runner's own output goes into the
    // same pipe. The euro sign (E2 82 AC) does not exist in code page 850, so it can only arrive
    // if the child ran with another one.
    EXPECT_NE(out.find("secret:\xC3\xA9\xE2\x82\xAC\r\n"), std::string::npos) << out;
    legacy.expectAsLeft();
}

TEST(ConsoleWindowsHelper, DISABLED_AHookNeverReturnsWhileEchoIsOff) {
    ExitHooks::installSignalHandling();
    ExitHooks::add([] { Sleep(INFINITE); });
    std::thread([] { readConsoleLine("Token: ", false); }).detach();
    for (int i = 0; i < 500 && (inputMode() & ENABLE_ECHO_INPUT) != 0; ++i) {
        Sleep(10);
    }
    // The argument is worked out before the call, while the other thread still waits at the
    // prompt: 4 says echo was off at that moment, 3 that it never went off in time.
    ExitHooks::exitProcess((inputMode() & ENABLE_ECHO_INPUT) == 0 ? 4 : 3);
}

TEST(ConsoleWindows, TheConsoleIsGivenBackAlsoWhenTheHooksRunPastTheirDeadline) {
    VELKORIN_NEEDS_CONSOLE();
    LegacyConsole legacy;
    HANDLE helper =
        testing::startOwnTest("ConsoleWindowsHelper.DISABLED_AHookNeverReturnsWhileEchoIsOff");
    ASSERT_NE(helper, nullptr);
    // An exit within the limit also shows that the endless hook did not hold the process up.
    EXPECT_EQ(testing::exitCodeWithin(helper, 10000), 4u) << "echo was not turned off";
    CloseHandle(helper);
    // Includes the input mode, and with it the echo that the prompt had turned off.
    legacy.expectAsLeft();
}

// Standard input replaced by a pipe for one scope.
class PipedStdin {
  public:
    explicit PipedStdin(const std::string& content) {
        HANDLE writeEnd = nullptr;
        CreatePipe(&readEnd_, &writeEnd, nullptr, 0);
        DWORD written = 0;
        // Nothing reads yet, so the content must fit the pipe's buffer or this call blocks.
        // Closing the writing end afterwards is what lets the reader reach the end of input.
        WriteFile(writeEnd, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
        CloseHandle(writeEnd);
        saved_ = GetStdHandle(STD_INPUT_HANDLE);
        SetStdHandle(STD_INPUT_HANDLE, readEnd_);
    }
    ~PipedStdin() {
        // The saved handle goes back before the pipe is closed, so standard input never names a
        // closed handle.
        SetStdHandle(STD_INPUT_HANDLE, saved_);
        CloseHandle(readEnd_);
    }
    PipedStdin(const PipedStdin&) = delete;
    PipedStdin& operator=(const PipedStdin&) = delete;

  private:
    HANDLE readEnd_ = nullptr;
    HANDLE saved_ = nullptr;
};

TEST(ConsoleWindows, APipedStdinIsNoConsoleAndIsReadAsItsBytes) {
    PipedStdin in("ann\r\n\xE2\x9C\x94 token\n");
    EXPECT_FALSE(consoleAttached());
    std::string read;
    char buffer[4];
    for (std::size_t n; (n = readStdin(buffer, sizeof buffer)) > 0;) {
        read.append(buffer, n);
    }
    // Both "\r\n" and the bare "\n" must come through unchanged, which a text-mode read would not
    // ensure.
    EXPECT_EQ(read, "ann\r\n\xE2\x9C\x94 token\n");
}

}  // namespace
}  // namespace velkorin::platform
