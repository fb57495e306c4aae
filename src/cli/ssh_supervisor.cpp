#include "cli/ssh_supervisor.hpp"

#include <chrono>
#include <mutex>
#include <thread>

#include "cli/askpass_script.hpp"
#include "cli/failure.hpp"
#include "cli/visible_text.hpp"
#include "cli/whole_text.hpp"
#include "platform/exit_hooks.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "term/term.hpp"

namespace velkorin {

// What the main thread shares with the exit hook. The hook may run at any moment (Ctrl-C);
// a child is started under the mutex and only while `stopping` is clear, so no child is started
// after the hook has looked for one to end. Nothing that can block (a print to an output that
// takes nothing) happens under it, so the hook always gets it. Lines of the main thread after
// the hook has begun are dropped by the output itself.
struct SshSupervisor::Shared {
    std::mutex mutex;
    bool stopping = false;
    std::shared_ptr<platform::ChildProcess> child;  // the child started last, never cleared
    std::string scriptPath;                         // known once the script is written
};

namespace {

// The process is ending: the thread that runs the exit hooks ends it once they are done.
[[noreturn]] void parkUntilTheProcessEnds() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

void removeScriptIfPresent(const std::string& path) {
    if (platform::exists(path)) {
        platform::removeFile(path);
    }
}

}  // namespace

SshSupervisor::SshSupervisor(std::string sshHost, std::int32_t sshPort)
    : sshHost_(std::move(sshHost)), sshPort_(sshPort) {}

std::vector<std::string> SshSupervisor::sshArguments(std::string_view sshHost, std::int32_t sshPort,
                                                     std::string_view sshTunnelName,
                                                     std::int32_t localPort) {
    return {"ssh", "-N", "-T", "-R", "0:localhost:" + std::to_string(localPort), "-p",
            std::to_string(sshPort), "-o",
            // A host met for the first time is recorded; a changed key is refused.
            "StrictHostKeyChecking=accept-new", "-o", "ServerAliveInterval=30", "-o",
            "ServerAliveCountMax=3", "-o", "ExitOnForwardFailure=yes", "-o", "BatchMode=no", "-o",
            "PasswordAuthentication=yes", std::string(sshTunnelName) + "@" + std::string(sshHost)};
}

std::map<std::string, std::string> SshSupervisor::sshEnvironment(const std::string& askpassPath,
                                                                 const std::string& sshSecret) {
    return {{"SSH_ASKPASS", askpassPath},
            {"SSH_ASKPASS_REQUIRE", "force"},
            {"DISPLAY", ":0"},
            {"SSH_TUNNEL_SECRET", sshSecret}};
}

void SshSupervisor::stopSshOnExit(Shared& shared) {
    std::shared_ptr<platform::ChildProcess> child;
    std::string scriptPath;
    {
        std::lock_guard lock(shared.mutex);
        shared.stopping = true;
        child = shared.child;
        scriptPath = shared.scriptPath;
    }
    // ssh first, the lines after: an output that takes nothing must not keep the tunnel open.
    const bool running = child && child->alive();
    if (running) {
        child->kill();
    }
    if (!scriptPath.empty()) {
        try {
            removeScriptIfPresent(scriptPath);
        } catch (...) {
            // The process is ending; there is no one left to tell.
        }
    }
    if (running) {
        Term::nl();
    }
    Term::sshStopped();
}

void SshSupervisor::run(const std::string& sshTunnelName, const std::string& sshSecret,
                        std::int32_t localPort, bool reconnect) {
    // ssh gets every word whole, and its destination cannot pass for an option; refused before
    // anything of the tunnel is set up.
    requireNoNul("The SSH user", sshTunnelName);
    requireNoNul("The SSH host", sshHost_);
    requireNoNul("The SSH secret", sshSecret, Shown::no);
    const std::vector<std::string> arguments =
        sshArguments(sshHost_, sshPort_, sshTunnelName, localPort);
    if (arguments.back().starts_with('-')) {
        throw Failure("The SSH destination \"" + visibleText(arguments.back()) +
                      "\" begins with \"-\", which ssh would take for an option");
    }

    auto shared = std::make_shared<Shared>();
    platform::ExitHooks::add([shared] { stopSshOnExit(*shared); });

    const std::string scriptPath = writeAskpassScript();
    {
        std::lock_guard lock(shared->mutex);
        shared->scriptPath = scriptPath;
    }

    const std::map<std::string, std::string> environment = sshEnvironment(scriptPath, sshSecret);

    // Once the exit hook has begun, the main thread goes no further: the process is ending.
    const auto parkIfStopping = [&shared](std::unique_lock<std::mutex>& lock) {
        if (shared->stopping || platform::ExitHooks::exiting()) {
            lock.unlock();
            parkUntilTheProcessEnds();
        }
    };

    std::int32_t attempt = 0;
    try {
        for (;;) {
            ++attempt;
            if (attempt >= 2) {
                Term::countdown("Reconnecting in", RECONNECT_DELAY_SECONDS);
                Term::info("Reconnect attempt #" + std::to_string(attempt));
            }
            std::shared_ptr<platform::ChildProcess> child;
            {
                std::unique_lock lock(shared->mutex);
                parkIfStopping(lock);
                shared->child = std::make_shared<platform::ChildProcess>(arguments, environment);
                child = shared->child;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(ESTABLISH_CHECK_DELAY_MS));
            if (child->alive()) {
                Term::sshConnected();
            }
            const int status = child->waitFor();
            {
                // A child ended by the exit hook ends the process, not the loop.
                std::unique_lock lock(shared->mutex);
                parkIfStopping(lock);
            }
            if (!reconnect) {
                break;
            }
            Term::sshDropped(status);
        }
    } catch (...) {
        removeScriptIfPresent(scriptPath);
        throw;
    }
    removeScriptIfPresent(scriptPath);
}

}  // namespace velkorin
