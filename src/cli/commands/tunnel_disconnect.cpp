#include "cli/commands/tunnel.hpp"
#include "cli/guarded_call.hpp"
#include "cli/percent_encoding.hpp"

namespace velkorin {

int VelkorinCli::TunnelCommand::DisconnectCommand::call() {
    const VelkorinCli& root = *tunnel->parent;
    // The label shows the values as typed; the path carries each as one encoded
    // segment.
    const bool ok = guardedCall("Disconnecting " + tunnelName + "/" + keygen, [&] {
        const std::string path =
            "/api/tunnels/" + encodePathSegment(tunnelName) + "/" + encodePathSegment(keygen);
        const std::string url = root.endpoint(path);
        const std::string authorization = root.authorizationHeader();
        delete_(url, authorization);
        return "Disconnected";
    });
    return ok ? 0 : 1;
}

}  // namespace velkorin
