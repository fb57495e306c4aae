/*
 * Runs an existing route: checks the local port, probes the public URL, prints a summary and then
 * hands over to the SSH loop.
 */
#include "cli/commands/tunnel.hpp"
#include "cli/commands/tunnel_route.hpp"
#include "cli/http_client.hpp"
#include "cli/preflight.hpp"
#include "term/term.hpp"

namespace velkorin {

int VelkorinCli::TunnelCommand::ConnectCommand::call() {
    const VelkorinCli& root = *tunnel->parent;
    if (!Preflight::checkLocalPort(localPort)) {
        return 1;
    }
    const std::string url = tunnel_route::publicUrl(root, tunnelName, keygen);
    Preflight::probePublicUrl(url, Preflight::CONNECT_TEXTS);
    Term::section("Connecting tunnel");
    Term::kv("Tunnel", tunnelName + "/" + keygen);
    Term::kv("Public URL", urlWithoutCredentials(url));
    Term::kv("Local", "localhost:" + std::to_string(localPort));
    Term::nl();
    const std::string secret = tunnel_route::sshSecret(root);
    // The loop gets name and keygen joined by a dash, where the URL has them as two segments: app
    // and k1 give app-k1 here and /app/k1/ there.
    root.runSshLoop(tunnelName + "-" + keygen, secret, localPort, !noReconnect);
    return 0;
}

}  // namespace velkorin
