#include "cli/commands/tunnel.hpp"
#include "cli/commands/tunnel_route.hpp"
#include "cli/guarded_call.hpp"
#include "cli/preflight.hpp"
#include "term/term.hpp"

namespace velkorin {

int VelkorinCli::TunnelCommand::OpenCommand::call() {
    const VelkorinCli& root = *tunnel->parent;
    if (!Preflight::checkLocalPort(localPort)) {
        return 1;
    }
    const Json body = tunnel_route::generateBody(subdomain, localPort, basicAuth, authUsername,
                                                 authPassword, routeCount, routeKeys);
    Json reply;
    if (!guardedCall("Creating tunnel route", [&] {
            const std::string url = root.endpoint("/api/tunnels/generate");
            const std::string authorization = root.authorizationHeader();
            reply = post(url, body, authorization);
            return "Route created";
        })) {
        return 1;
    }
    const std::string keygen = memberText(reply, "keygen", "");
    const std::string url = tunnel_route::publicUrl(root, subdomain, keygen);
    Preflight::probePublicUrl(url, Preflight::OPEN_TEXTS);
    Term::tunnelLive(subdomain, keygen, url, localPort, basicAuth);
    const std::string secret = tunnel_route::sshSecret(root);
    root.runSshLoop(subdomain + "-" + keygen, secret, localPort, !noReconnect);
    return 0;
}

}  // namespace velkorin
