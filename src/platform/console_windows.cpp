#include "platform/console.hpp"

#include <windows.h>

#include <algorithm>
#include <iterator>
#include <mutex>

#include "platform/console_state.hpp"
#include "platform/exit_hook_registry.hpp"
#include "platform/exit_hooks.hpp"
#include "platform/output.hpp"
#include "platform/wide_text.hpp"
#include "platform/win32.hpp"

namespace velkorin::platform {
namespace {

// Ctrl-Z typed on a console ends its input, as the C runtime reads it.
constexpr wchar_t END_OF_INPUT = L'\x1a';

bool isConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

HANDLE input() {
    return GetStdHandle(STD_INPUT_HANDLE);
}

// The console input mode to put back if the process ends while echo is off.
struct SavedInput {
    std::mutex mutex;
    bool saved = false;
    HANDLE handle = nullptr;
    DWORD mode = 0;
};

SavedInput& savedInput() {
    static SavedInput* s = new SavedInput;
    return *s;
}

// The console's code pages and the output modes of the standard streams as the run found them.
struct SavedConsole {
    std::mutex mutex;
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

// True when echo was off and has been turned back on.
bool restoreInput() {
    SavedInput& s = savedInput();
    std::lock_guard lock(s.mutex);
    if (!s.saved) {
        return false;
    }
    SetConsoleMode(s.handle, s.mode);
    s.saved = false;
    return true;
}

void echoOff() {
    static std::once_flag hookOnce;
    // Interrupted in the middle of a secret: echo back on, and the row the Enter key never
    // ended is ended here.
    std::call_once(hookOnce, [] {
        ExitHooks::add([] {
            if (restoreInput()) {
                writeStdout(LINE_END);
            }
        });
    });
    SavedInput& s = savedInput();
    std::lock_guard lock(s.mutex);
    s.handle = input();
    // Once the exit hooks have begun, the restoring hook may have run already; echo turned off
    // now would outlive the process.
    if (ExitHooks::exiting() || !GetConsoleMode(s.handle, &s.mode)) {
        return;
    }
    // Line input stays on, and with it the editing keys; only the echo goes. The mode does not
    // touch what has been typed ahead.
    s.saved = SetConsoleMode(s.handle, s.mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != FALSE;
}

// One read of console input, as UTF-16; false when the console input has ended or failed. A read
// that Ctrl-C cut short returns nothing; the control handler then ends the process, and this
// thread waits for that rather than read again: once the hooks have turned echo back on, a new
// read would show what had been typed of a secret. When Ctrl-C is ignored, the read goes on.
bool readConsoleChunk(std::wstring& out) {
    constexpr int HANDLER_WAIT_STEPS = 50;
    constexpr DWORD HANDLER_WAIT_STEP_MS = 10;
    wchar_t buffer[512];
    for (;;) {
        DWORD read = 0;
        if (!ReadConsoleW(input(), buffer, static_cast<DWORD>(std::size(buffer)), &read, nullptr)) {
            return false;
        }
        if (read > 0) {
            out.append(buffer, read);
            return true;
        }
        for (int step = 0; step < HANDLER_WAIT_STEPS && !ExitHooks::exiting(); ++step) {
            Sleep(HANDLER_WAIT_STEP_MS);
        }
        if (ExitHooks::exiting()) {
            exit_hook_registry::parkForever();
        }
    }
}

// One line typed on the console, without its line end; ended is set when the input ended first.
std::wstring readConsoleText(bool& ended, bool& enter) {
    std::wstring line;
    for (;;) {
        std::wstring chunk;
        if (!readConsoleChunk(chunk)) {
            ended = true;
            return line;
        }
        for (wchar_t c : chunk) {
            if (c == END_OF_INPUT) {
                ended = true;
                return line;
            }
            if (c == L'\n') {
                enter = true;
                return line;
            }
            line.push_back(c);
        }
    }
}

// One line of a standard input that is no console, byte by byte so that nothing after the line
// is taken from the stream.
std::string readByteLine(bool& ended) {
    std::string line;
    for (;;) {
        char c;
        DWORD read = 0;
        if (!ReadFile(input(), &c, 1, &read, nullptr) || read == 0) {
            ended = true;
            return line;
        }
        if (c == '\n') {
            return line;
        }
        line.push_back(c);
    }
}

// Console input waiting to be handed out by readStdin: converted text beyond what the caller
// took, and the first half of a surrogate pair that the last read ended with.
struct PendingInput {
    std::string bytes;
    std::wstring highSurrogate;
    bool ended = false;
};

std::size_t readConsoleStdin(char* buffer, std::size_t size) {
    static PendingInput pending;
    while (pending.bytes.empty() && !pending.ended) {
        std::wstring chunk = pending.highSurrogate;
        pending.highSurrogate.clear();
        if (!readConsoleChunk(chunk)) {
            pending.ended = true;
            break;
        }
        const std::size_t end = chunk.find(END_OF_INPUT);
        if (end != std::wstring::npos) {
            chunk.resize(end);
            pending.ended = true;
        } else if (!chunk.empty() && chunk.back() >= 0xD800 && chunk.back() <= 0xDBFF) {
            pending.highSurrogate = chunk.back();
            chunk.pop_back();
        }
        pending.bytes = toUtf8(chunk);
    }
    if (pending.bytes.empty()) {
        // One end of input per Ctrl-Z; the console may be read again after it.
        pending.ended = false;
        return 0;
    }
    const std::size_t n = std::min(size, pending.bytes.size());
    pending.bytes.copy(buffer, n);
    pending.bytes.erase(0, n);
    return n;
}

}  // namespace

void setUpConsole() {
    SavedConsole& s = savedConsole();
    std::lock_guard lock(s.mutex);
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
    // Whatever our streams are, ssh shares the console, and the command interpreter that runs
    // its askpass script writes the secret through the console's output code page.
    if (attachedToConsole()) {
        s.inputCodePage = GetConsoleCP();
        s.outputCodePage = GetConsoleOutputCP();
        SetConsoleCP(CP_UTF8);
        SetConsoleOutputCP(CP_UTF8);
        s.changed = true;
    }
}

void giveBackConsole() {
    restoreInput();
    SavedConsole& s = savedConsole();
    std::lock_guard lock(s.mutex);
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
    s.changed = false;
}

bool consoleAttached() {
    return isConsole(input()) && isConsole(GetStdHandle(STD_OUTPUT_HANDLE));
}

std::optional<std::string> readConsoleLine(std::string_view prompt, bool echo) {
    // Echo goes off before the prompt shows, so that nothing typed after the prompt is echoed.
    if (!echo) {
        echoOff();
    }
    writeStdout(prompt);
    bool ended = false;
    bool enter = false;
    std::string line =
        isConsole(input()) ? toUtf8(readConsoleText(ended, enter)) : readByteLine(ended);
    // Without echo the console does not show the Enter key either: the row is ended here.
    if (!echo && restoreInput() && enter) {
        writeStdout(LINE_END);
    }
    if (ended && line.empty()) {
        return std::nullopt;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

std::size_t readStdin(char* buffer, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    if (isConsole(input())) {
        return readConsoleStdin(buffer, size);
    }
    DWORD read = 0;
    const DWORD want = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
    // A pipe whose writer has gone fails with ERROR_BROKEN_PIPE: that is its end.
    if (!ReadFile(input(), buffer, want, &read, nullptr)) {
        return 0;
    }
    return read;
}

}  // namespace velkorin::platform
