#pragma once

#include <functional>

namespace velkorin::platform {

// Process-exit hooks: actions that run once when the process ends, on a normal end and when the
// user interrupts it (SIGINT, SIGTERM, SIGHUP). Signals are taken by one dedicated thread, never
// by a handler, so a hook may print, lock and free like any other code.
class ExitHooks {
  public:
    ExitHooks() = delete;

    // Blocks the termination signals in the calling thread (and so in every thread started
    // later), ignores SIGPIPE so that writes to a closed stdout fail instead of killing us, and
    // starts the thread that waits for the signals. Call once, first thing in main.
    static void installSignalHandling();

    // Registers a hook. Hooks run in the order of registration, each once.
    static void add(std::function<void()> hook);

    // True once the hooks have begun to run: the process is ending.
    static bool exiting();

    // Runs the hooks (unless another thread already runs them) and ends the process with the
    // code, without static destructors, so that no still-running thread meets a destroyed object.
    [[noreturn]] static void exitProcess(int code);

    // Runs the hooks now if no thread has run them yet; returns false when another thread already
    // claimed them. From then on only this thread writes to the console.
    static bool runHooks();

    // The exit code of a process ended by the signal (130 for SIGINT).
    static int exitCodeForSignal(int signo);
};

}  // namespace velkorin::platform
