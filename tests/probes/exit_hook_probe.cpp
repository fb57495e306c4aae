// A small program around the process-exit hooks, for the black-box tests of their behaviour on a
// normal end and on signals while other threads are still at work. Modes: "normal" ends at once
// with exit code 3; "throwing" does too, with a first hook that throws; "wait" waits for a
// signal; "writer" keeps a thread writing to stdout and ends with 3 when stdin ends; "stuck" has
// a last hook that never returns and waits for a signal; "stuck-at-prompt" has that hook too and
// waits for a signal at a prompt that reads a secret without echo.
#include <chrono>
#include <string>
#include <thread>

#include "platform/console.hpp"
#include "platform/exit_hooks.hpp"
#include "platform/output.hpp"

using velkorin::platform::ExitHooks;
using velkorin::platform::writeStdout;

int main(int argc, char** argv) {
    ExitHooks::installSignalHandling();
    const std::string mode = argc > 1 ? argv[1] : "normal";
    if (mode == "throwing") {
        ExitHooks::add([] { throw 1; });
    }
    ExitHooks::add([] { writeStdout("hook one\n"); });
    ExitHooks::add([] { writeStdout("hook two\n"); });
    if (mode == "stuck" || mode == "stuck-at-prompt") {
        ExitHooks::add([] {
            for (;;) {
                std::this_thread::sleep_for(std::chrono::hours(1));
            }
        });
    }
    // A busy thread that is never joined, as a spinner that is still drawing.
    std::thread([] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }).detach();
    if (mode == "writer") {
        writeStdout("ready\n");
        // As a spinner that draws into an output nobody reads: it ends up blocked in a write.
        std::thread([] {
            for (;;) {
                writeStdout("tick\n");
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }).detach();
        char c;
        while (velkorin::platform::readStdin(&c, 1) > 0) {
        }
        ExitHooks::exitProcess(3);
    }
    if (mode == "stuck-at-prompt") {
        velkorin::platform::readConsoleLine("Secret: ", false);
    }
    if (mode == "wait" || mode == "stuck" || mode == "stuck-at-prompt") {
        writeStdout("ready\n");
        for (;;) {
            std::this_thread::sleep_for(std::chrono::hours(1));
        }
    }
    ExitHooks::exitProcess(3);
}
