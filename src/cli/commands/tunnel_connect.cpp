#include "cli/commands/tunnel.hpp"
#include "cli/commands/tunnel_route.hpp"
#include "cli/preflight.hpp"
#include "term/term.hpp"

namespace velkorin {

int VelkorinCli::TunnelCommand::ConnectCommand::call() {
    const VelkorinCli& root = *tunnel->parent;
    if (!Preflight::checkLocalPort(localPort)) {
        return 1;
    }
    const std::string url = tunnel_route::publicUrl(root, tunnelName, keygen);
    // No request has checked the server URL yet: one that no request may go to gets no probe.
    Preflight::probePublicUrl(url, Preflight::CONNECT_TEXTS, tunnel_route::serverUrlAccepted(root));
    Term::section("Connecting tunnel");
    Term::kv("Tunnel", tunnelName + "/" + keygen);
    Term::kv("Public URL", tunnel_route::shownPublicUrl(root, tunnelName, keygen));
    Term::kv("Local", "localhost:" + std::to_string(localPort));
    Term::nl();
    const std::string secret = tunnel_route::sshSecret(root);
    root.runSshLoop(tunnelName + "-" + keygen, secret, localPort, !noReconnect);
    return 0;
}

}  // namespace velkorin
