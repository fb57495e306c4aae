/*
 * Keeps the list of exit hooks and one atomic flag that decides which thread may run them. Hooks
 * are added under the mutex; the first thread to set the flag copies the list and runs the copy,
 * and in endProcess it then ends the process, while later callers there park. The flag is never
 * cleared, so the hooks run at most once.
 */
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/console_state.hpp"
#include "platform/exit_hook_registry.hpp"
#include "platform/exit_hooks.hpp"
#include "platform/output.hpp"

namespace velkorin::platform {
namespace {

struct Registry {
    std::mutex mutex;
    std::vector<std::function<void()>> hooks;
    std::atomic<bool> claimed{false};
};

// Never destroyed: a hook may still be running on the exit thread while main returns.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

}  // namespace

bool exit_hook_registry::claim() {
    // exchange gives back the old value, which is false for the first caller alone.
    return !registry().claimed.exchange(true);
}

void exit_hook_registry::runClaimed() {
    Registry& r = registry();
    platform::reserveOutputForThisThread();
    std::vector<std::function<void()>> hooks;
    {
        // Copied under the lock but run without it, so a hook may itself call add without
        // deadlock; one added after this copy does not run.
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
}

void exit_hook_registry::endProcess(int code) {
    if (!claim()) {
        parkForever();
    }
    startDeadline(code);
    runClaimed();
    giveBackConsole();
    endNow(code);
}

void exit_hook_registry::parkForever() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

void exit_hook_registry::deadlinePassed(int code) {
    giveBackConsole();
    endNow(code);
}

void ExitHooks::exitProcess(int code) {
    exit_hook_registry::endProcess(code);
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
    if (!exit_hook_registry::claim()) {
        return false;
    }
    // Unlike endProcess, this starts no deadline and returns to its caller.
    exit_hook_registry::runClaimed();
    return true;
}

}  // namespace velkorin::platform
