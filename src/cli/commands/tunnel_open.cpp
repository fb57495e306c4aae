#include "cli/commands/tunnel.hpp"
#include "cli/commands/tunnel_route.hpp"
#include "cli/preflight.hpp"
#include "cli/visible_text.hpp"
#include "cli/whole_text.hpp"
#include "term/term.hpp"

namespace velkorin {

int VelkorinCli::TunnelCommand::OpenCommand::call() {
    const VelkorinCli& root = *tunnel->parent;
    if (!Preflight::checkLocalPort(localPort)) {
        return 1;
    }
    const Json body = tunnel_route::generateBody(subdomain, localPort, basicAuth, authUsername,
                                                 authPassword, routeCount, routeKeys);
    const std::optional<Json> reply =
        tunnel_route::generateRoute(root, "Creating tunnel route", "Route created", body);
    if (!reply) {
        return 1;
    }
    const std::string keygen = memberText(*reply, "keygen", "");
    // The keygen goes into the probe's URL and ssh's destination, which would both end at a NUL.
    requireNoNul("The keygen", keygen);
    const std::string url = tunnel_route::publicUrl(root, subdomain, keygen);
    Preflight::probePublicUrl(url, Preflight::OPEN_TEXTS);
    // The keygen is the server's text: shown made visible, the probe and ssh have it as sent.
    const std::string shownKeygen = visibleText(keygen);
    Term::tunnelLive(subdomain, shownKeygen, tunnel_route::shownPublicUrl(root, subdomain, keygen),
                     localPort, basicAuth);
    const std::string secret = tunnel_route::sshSecret(root);
    root.runSshLoop(subdomain + "-" + keygen, secret, localPort, !noReconnect);
    return 0;
}

}  // namespace velkorin
