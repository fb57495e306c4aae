#include "platform/exit_hooks.hpp"

#include <pthread.h>
#include <unistd.h>
#include <atomic>
#include <csignal>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/console_state.hpp"
#include "platform/exit_hook_registry.hpp"
#include "platform/output.hpp"
#include "platform/thread.hpp"

namespace velkorin::platform {
namespace {

// Written once by installSignalHandling, before any other thread exists.
sigset_t& ignoredByTheCaller() {
    static sigset_t set = [] {
        sigset_t empty;
        sigemptyset(&empty);
        return empty;
    }();
    return set;
}

// The signals whose default action ends the process and that are sent rather than raised by a
// fault (a crash must still crash): taken by the signal thread, so the hooks run. SIGPIPE and
// SIGXFSZ are ignored instead.
sigset_t terminatingSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signo : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                      SIGPROF, SIGXCPU, SIGIO, SIGPWR, SIGSTKFLT}) {
        sigaddset(&set, signo);
    }
    for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo) {
        sigaddset(&set, signo);
    }
    return set;
}

void signalLoop(sigset_t set) {
    setCurrentThreadName("velkorin-signal");
    for (;;) {
        int signo = 0;
        if (sigwait(&set, &signo) == 0) {
            exit_hook_registry::endProcess(ExitHooks::exitCodeForSignal(signo));
        }
    }
}

}  // namespace

void exit_hook_registry::startDeadline(int code) {
    try {
        std::thread([code] {
            std::this_thread::sleep_for(ExitHooks::HOOKS_DEADLINE);
            deadlinePassed(code);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had.
    }
}

void exit_hook_registry::endNow(int code) {
    ::_exit(code);
}

void ExitHooks::installSignalHandling() {
    setUpConsole();
    sigset_t& ignored = ignoredByTheCaller();
    for (int signo = 1; signo < NSIG; ++signo) {
        struct sigaction current {};
        if (signo != SIGCHLD && sigaction(signo, nullptr, &current) == 0 &&
            current.sa_handler == SIG_IGN) {
            sigaddset(&ignored, signo);
        }
    }
    std::signal(SIGCHLD, SIG_DFL);
    std::signal(SIGPIPE, SIG_IGN);
    // A write beyond the file size limit then fails with EFBIG instead of killing the process.
    std::signal(SIGXFSZ, SIG_IGN);
    sigset_t taken = terminatingSignals();
    for (int signo = 1; signo < NSIG; ++signo) {
        if (sigismember(&ignored, signo) == 1) {
            sigdelset(&taken, signo);
        }
    }
    pthread_sigmask(SIG_BLOCK, &taken, nullptr);
    std::thread(signalLoop, taken).detach();
}

bool ExitHooks::ignoredAtStart(int signo) {
    return signo > 0 && signo < NSIG && sigismember(&ignoredByTheCaller(), signo) == 1;
}

int ExitHooks::exitCodeForSignal(int signo) {
    return 128 + signo;
}

}  // namespace velkorin::platform
