/*
 * Asks the control plane for a node and prints the id and status from its reply. The request runs
 * inside guardedCall and fills the reply by reference; on failure the command returns 1 and prints
 * no result.
 */
#include "cli/commands/agent.hpp"

#include "cli/guarded_call.hpp"
#include "cli/visible_text.hpp"
#include "term/term.hpp"

namespace velkorin {

int VelkorinCli::AgentCommand::AllocateCommand::call() {
    const VelkorinCli& root = *agentCmd->parent;
    Json reply;
    if (!guardedCall("Allocating node", [&] {
            const std::string url = root.endpoint("/api/agents/allocate");
            const std::string authorization = root.authorizationHeader();
            reply = get(url, authorization);
            return "Allocated";
        })) {
        return 1;
    }
    Term::kv("Node ID", visibleMember(reply, "nodeId", ""));
    Term::kv("Status", visibleMember(reply, "status", ""));
    Term::nl();
    return 0;
}

}  // namespace velkorin
