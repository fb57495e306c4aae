/*
 * Registers a node under the given id and host, or else under a random UUID and the address this
 * machine's host name resolves to. Both values are settled before the guarded request, and after a
 * success the reply is shown with the heartbeat command to run next.
 */
#include "cli/commands/agent.hpp"

#include "cli/guarded_call.hpp"
#include "cli/random_uuid.hpp"
#include "cli/visible_text.hpp"
#include "platform/host.hpp"
#include "term/term.hpp"

namespace velkorin {

int VelkorinCli::AgentCommand::RegisterCommand::call() {
    const VelkorinCli& root = *agentCmd->parent;
    const std::string id = nodeId ? *nodeId : randomUuid();
    // Looked up before the spinner: a host name that does not resolve fails unguarded.
    const std::string address = host ? *host : platform::resolveHostAddress(platform::hostName());
    Json body = Json::object();
    body["nodeId"] = id;
    body["host"] = address;
    body["port"] = port;

    Json reply;
    if (!guardedCall("Registering agent node", [&] {
            const std::string url = root.endpoint("/api/agents/register");
            const std::string authorization = root.authorizationHeader();
            reply = post(url, body, authorization);
            return "Registered";
        })) {
        return 1;
    }
    Term::section("Agent node");
    // The id that was sent is the fallback for a reply without nodeId.
    Term::kv("Node ID", visibleMember(reply, "nodeId", id));
    Term::kv("Status", visibleMember(reply, "status", ""));
    Term::nl();
    // The hint repeats the id sent, not the one in the reply.
    Term::info("Run heartbeats: velkorin agent heartbeat --node-id " + id + " --loop 30");
    Term::nl();
    return 0;
}

}  // namespace velkorin
