/*
 * Posts heartbeats for one node, either a single one whose outcome becomes the exit code or an
 * endless series with pauses. Both go through sendHeartbeat(), which throws when a beat is
 * refused, inside guardedCall, which reports success or failure.
 */
#include "cli/commands/agent.hpp"

#include <chrono>
#include <thread>

#include "cli/control_plane.hpp"
#include "cli/failure.hpp"
#include "cli/guarded_call.hpp"
#include "cli/percent_encoding.hpp"
#include "platform/exit_hooks.hpp"
#include "term/term.hpp"

namespace velkorin {

void VelkorinCli::AgentCommand::HeartbeatCommand::sendHeartbeat(const VelkorinCli& root,
                                                                const std::string& nodeId) {
    // Encoded as one segment, a slash in the id becomes %2F and adds no path level.
    const std::string path = "/api/agents/" + encodePathSegment(nodeId) + "/heartbeat";
    // The URL is checked here, before the session is read.
    HttpRequest request = HttpRequest::prepare("POST", root.endpoint(path));
    request.body = "";
    const std::string authorization = root.authorizationHeader();
    const HttpReply reply = send(std::move(request), authorization);
    if (reply.status >= 400) {
        throw Failure(statusFailureMessage(reply.status, reply.body));
    }
}

int VelkorinCli::AgentCommand::HeartbeatCommand::call() {
    const VelkorinCli& root = *agentCmd->parent;
    // Zero and negative loop values also mean a single beat.
    if (!loopSeconds || *loopSeconds < 1) {
        const bool ok = guardedCall("Sending heartbeat", [&] {
            sendHeartbeat(root, nodeId);
            return "OK  node " + nodeId;
        });
        return ok ? 0 : 1;
    }
    const std::int32_t seconds = *loopSeconds;
    // Widened before multiplying: 2147484 seconds are 2147484000 ms, above the 32-bit maximum of
    // 2147483647.
    const auto pause = std::chrono::milliseconds(static_cast<std::int64_t>(seconds) * 1000);
    Term::info("Heartbeat for node " + nodeId + " every " + std::to_string(seconds) +
               "s. Ctrl-C to stop.");
    // The loop never returns, so the closing message has to come from an exit hook.
    platform::ExitHooks::add([] { Term::ok("Heartbeat stopped."); });
    // Only Ctrl-C ends the loop: a failed beat is shown and the next one follows the pause.
    for (std::int64_t beat = 1;; ++beat) {
        guardedCall("Heartbeat #" + std::to_string(beat), [&] {
            sendHeartbeat(root, nodeId);
            return "OK";
        });
        // The period is the pause plus the time the beat took.
        std::this_thread::sleep_for(pause);
    }
}

}  // namespace velkorin
