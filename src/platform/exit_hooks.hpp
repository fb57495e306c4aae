#pragma once

#include <chrono>
#include <functional>

namespace velkorin::platform {

// Process-exit hooks: actions that run once when the process ends, on a normal end and when a
// signal that would end it arrives (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM and the
// other catchable terminating signals that no fault raises). Signals are taken by one dedicated
// thread, never by a handler, so a hook may print, lock and free like any other code.
class ExitHooks {
  public:
    ExitHooks() = delete;

    // However the hooks fare (an output that takes nothing more), the process ends this long
    // after they have begun, with its exit code.
    static constexpr std::chrono::milliseconds HOOKS_DEADLINE{2000};

    // Records which signals the caller left ignored (as nohup does): they stay ignored, here and
    // in every child. Resets SIGCHLD to its default, so that the system never reaps a child
    // behind our back; ignores SIGPIPE and SIGXFSZ, so that a failed write fails instead of
    // killing us; blocks the terminating signals in the calling thread (and so in every thread
    // started later) and starts the thread that waits for them. Call once, first thing in main.
    static void installSignalHandling();

    // Whether the signal was ignored when the program started (false for SIGCHLD, and for every
    // signal before installSignalHandling has run).
    static bool ignoredAtStart(int signo);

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
