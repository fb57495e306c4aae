/*
 * Fetches the tunnels with the session's authorization and prints name, keygen, status and URL of
 * each. Server text goes through visibleMember before it is shown.
 */
#include "cli/commands/tunnel.hpp"
#include "cli/guarded_call.hpp"
#include "cli/visible_text.hpp"
#include "term/term.hpp"

namespace velkorin {

int VelkorinCli::TunnelCommand::ListCommand::call() {
    const VelkorinCli& root = *tunnel->parent;
    Json reply;
    // The URL and the authorization are made inside the step, so that a failure in either ends the
    // spinner with its message and returns 1 instead of leaving call().
    if (!guardedCall("Fetching tunnels", [&] {
            const std::string url = root.endpoint("/api/tunnels");
            const std::string authorization = root.authorizationHeader();
            reply = get(url, authorization);
            return "Done";
        })) {
        return 1;
    }
    if (!reply.is_array() || reply.empty()) {
        Term::info("No tunnels found.");
        return 0;
    }
    Term::section("Your tunnels");
    for (const Json& item : reply) {
        Term::kv(visibleMember(item, "tunnelName", "") + "/" + visibleMember(item, "keygen", ""),
                 visibleMember(item, "status", "") + "  " + visibleMember(item, "tunnelUrl", ""));
    }
    Term::nl();
    return 0;
}

}  // namespace velkorin
