/*
 * Fetches the active tunnels without authorization and prints one row per tunnel. The reply is
 * filled inside the guarded step and read only after it succeeds; a failed request returns 1.
 */
#include "cli/commands/tunnel.hpp"
#include "cli/guarded_call.hpp"
#include "cli/visible_text.hpp"
#include "term/term.hpp"

namespace velkorin {

int VelkorinCli::TunnelCommand::ActiveCommand::call() {
    const VelkorinCli& root = *tunnel->parent;
    Json reply;
    // No session is needed: the request carries no authorization.
    if (!guardedCall("Fetching active tunnels", [&] {
            reply = get(root.endpoint("/api/tunnels/active"), std::nullopt);
            return "Done";
        })) {
        return 1;
    }
    // A reply that is not an array is treated as an empty list, so the loop below walks array
    // items only. Having no tunnels is a success and returns 0.
    if (!reply.is_array() || reply.empty()) {
        Term::info("No active tunnels.");
        return 0;
    }
    Term::section("Active tunnels");
    for (const Json& item : reply) {
        Term::kv(visibleMember(item, "tunnelName", "") + "/" + visibleMember(item, "keygen", ""),
                 visibleMember(item, "host", "") + ":" + visibleMember(item, "port", "") +
                     "  connected " + visibleMember(item, "connectedAt", ""));
    }
    Term::nl();
    return 0;
}

}  // namespace velkorin
