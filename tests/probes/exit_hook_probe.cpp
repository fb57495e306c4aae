// A small program around the process-exit hooks, for the black-box tests of their behaviour on a
// normal end and on signals while other threads are still at work.
#include <chrono>
#include <string>
#include <thread>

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
    // A busy thread that is never joined, as a spinner that is still drawing.
    std::thread([] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }).detach();
    if (mode == "wait") {
        writeStdout("ready\n");
        for (;;) {
            std::this_thread::sleep_for(std::chrono::hours(1));
        }
    }
    ExitHooks::exitProcess(3);
}
