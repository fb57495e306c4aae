#include "platform/exit_hooks.hpp"

#include <pthread.h>
#include <unistd.h>
#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/output.hpp"
#include "platform/thread.hpp"

namespace velkorin::platform {
namespace {

struct Registry {
    std::mutex mutex;
    std::vector<std::function<void()>> hooks;
    std::atomic<bool> claimed{false};
};

// Never destroyed: a hook may still be running on the signal thread while main returns.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

sigset_t terminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

[[noreturn]] void parkForever() {
    for (;;) {
        ::pause();
    }
}

void signalLoop() {
    setCurrentThreadName("velkorin-signal");
    sigset_t set = terminationSignals();
    for (;;) {
        int signo = 0;
        if (sigwait(&set, &signo) != 0) {
            continue;
        }
        if (!ExitHooks::runHooks()) {
            // The main thread is already ending the process.
            parkForever();
        }
        ::_exit(ExitHooks::exitCodeForSignal(signo));
    }
}

}  // namespace

void ExitHooks::installSignalHandling() {
    std::signal(SIGPIPE, SIG_IGN);
    // A write beyond the file size limit then fails with EFBIG instead of killing the process.
    std::signal(SIGXFSZ, SIG_IGN);
    sigset_t set = terminationSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(signalLoop).detach();
}

void ExitHooks::add(std::function<void()> hook) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.hooks.push_back(std::move(hook));
}

bool ExitHooks::exiting() {
    return registry().claimed.load();
}

bool ExitHooks::runHooks() {
    Registry& r = registry();
    if (r.claimed.exchange(true)) {
        return false;
    }
    platform::reserveOutputForThisThread();
    std::vector<std::function<void()>> hooks;
    {
        std::lock_guard lock(r.mutex);
        hooks = r.hooks;
    }
    for (auto& hook : hooks) {
        try {
            hook();
        } catch (...) {
            // A failing hook must not keep the others from running.
        }
    }
    return true;
}

void ExitHooks::exitProcess(int code) {
    if (!runHooks()) {
        parkForever();
    }
    ::_exit(code);
}

int ExitHooks::exitCodeForSignal(int signo) {
    return 128 + signo;
}

}  // namespace velkorin::platform
