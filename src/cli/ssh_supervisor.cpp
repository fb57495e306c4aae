#include "cli/ssh_supervisor.hpp"

#include <chrono>
#include <mutex>
#include <thread>

#include "cli/askpass_script.hpp"
#include "platform/exit_hooks.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "term/term.hpp"

namespace velkorin {

// What the main thread shares with the exit hook. The hook may run at any moment (Ctrl-C);
// starting a child and printing happen under the mutex and only while `stopping` is clear, so no
// child is started after the hook has looked for one to end, and nothing is printed after it.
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
    std::string scriptPath;
    {
        std::lock_guard lock(shared.mutex);
        shared.stopping = true;
        scriptPath = shared.scriptPath;
        if (shared.child && shared.child->alive()) {
            Term::nl();
            shared.child->kill();
        }
    }
    if (!scriptPath.empty()) {
        try {
            removeScriptIfPresent(scriptPath);
        } catch (...) {
            // The process is ending; there is no one left to tell.
        }
    }
    Term::sshStopped();
}

void SshSupervisor::run(const std::string& sshTunnelName, const std::string& sshSecret,
                        std::int32_t localPort, bool reconnect) {
    auto shared = std::make_shared<Shared>();
    platform::ExitHooks::add([shared] { stopSshOnExit(*shared); });

    const std::string scriptPath = writeAskpassScript();
    {
        std::lock_guard lock(shared->mutex);
        shared->scriptPath = scriptPath;
    }

    const std::vector<std::string> arguments =
        sshArguments(sshHost_, sshPort_, sshTunnelName, localPort);
    const std::map<std::string, std::string> environment = sshEnvironment(scriptPath, sshSecret);

    // Runs the action under the lock unless the exit hook has begun; then parks instead.
    const auto unlessStopping = [&shared](const auto& action) {
        {
            std::lock_guard lock(shared->mutex);
            if (!shared->stopping && !platform::ExitHooks::exiting()) {
                return action();
            }
        }
        parkUntilTheProcessEnds();
    };

    std::int32_t attempt = 0;
    try {
        for (;;) {
            ++attempt;
            if (attempt >= 2) {
                Term::countdown("Reconnecting in", RECONNECT_DELAY_SECONDS);
                unlessStopping(
                    [&] { Term::info("Reconnect attempt #" + std::to_string(attempt)); });
            }
            std::shared_ptr<platform::ChildProcess> child = unlessStopping([&] {
                shared->child = std::make_shared<platform::ChildProcess>(arguments, environment);
                return shared->child;
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(ESTABLISH_CHECK_DELAY_MS));
            if (child->alive()) {
                unlessStopping([] { Term::sshConnected(); });
            }
            const int status = child->waitFor();
            if (!reconnect) {
                // A child ended by the exit hook ends the process, not the loop.
                unlessStopping([] {});
                break;
            }
            unlessStopping([status] { Term::sshDropped(status); });
        }
    } catch (...) {
        removeScriptIfPresent(scriptPath);
        throw;
    }
    removeScriptIfPresent(scriptPath);
}

}  // namespace velkorin
