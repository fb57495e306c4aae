#include "platform/console.hpp"

#include <termios.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/console_state.hpp"
#include "platform/exit_hooks.hpp"
#include "platform/output.hpp"

namespace velkorin::platform {
namespace {

// The terminal settings to put back if the process ends while echo is off.
struct SavedTerminal {
    std::mutex mutex;
    bool saved = false;
    termios settings{};
};

SavedTerminal& savedTerminal() {
    static SavedTerminal* s = new SavedTerminal;
    return *s;
}

// True when echo was off and has been turned back on.
bool restoreTerminal() {
    SavedTerminal& s = savedTerminal();
    std::lock_guard lock(s.mutex);
    if (!s.saved) {
        return false;
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &s.settings);
    s.saved = false;
    return true;
}

void echoOff() {
    static std::once_flag hookOnce;
    // Interrupted in the middle of a secret: echo back on, and the row the Enter key never
    // ended is ended here.
    std::call_once(hookOnce, [] {
        ExitHooks::add([] {
            if (restoreTerminal()) {
                writeStdout(LINE_END);
            }
        });
    });
    SavedTerminal& s = savedTerminal();
    std::lock_guard lock(s.mutex);
    // Once the exit hooks have begun, the restoring hook may have run already; echo turned off
    // now would outlive the process.
    if (ExitHooks::exiting() || tcgetattr(STDIN_FILENO, &s.settings) != 0) {
        return;
    }
    termios quiet = s.settings;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    s.saved = tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
}

}  // namespace

void setUpConsole() {}

void giveBackConsole() {
    restoreTerminal();
}

bool consoleAttached() {
    return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1;
}

std::optional<std::string> readConsoleLine(std::string_view prompt, bool echo) {
    // Echo goes off before the prompt shows, so that nothing typed after the prompt is echoed.
    if (!echo) {
        echoOff();
    }
    writeStdout(prompt);
    std::string line;
    bool ended = false;
    for (;;) {
        char c;
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ended = true;
            break;
        }
        if (c == '\n') {
            break;
        }
        line.push_back(c);
    }
    if (!echo) {
        restoreTerminal();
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
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, buffer, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
}

}  // namespace velkorin::platform
