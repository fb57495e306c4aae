#include "cli/commands/tunnel.hpp"
#include "cli/commands/tunnel_route.hpp"
#include "cli/preflight.hpp"
#include "cli/visible_text.hpp"
#include "term/term.hpp"

namespace velkorin {

int VelkorinCli::TunnelCommand::CreateCommand::call() {
    const VelkorinCli& root = *tunnel->parent;
    if (!Preflight::checkLocalPort(localPort)) {
        return 1;
    }
    const Json body = tunnel_route::generateBody(subdomain, localPort, basicAuth, authUsername,
                                                 authPassword, routeCount, routeKeys);
    const std::optional<Json> reply =
        tunnel_route::generateRoute(root, "Registering tunnel", "Registered", body);
    if (!reply) {
        return 1;
    }
    const std::string keygen = memberText(*reply, "keygen", "");
    const std::string url = tunnel_route::publicUrl(root, subdomain, keygen);
    Preflight::probePublicUrl(url, Preflight::CREATE_TEXTS);

    // The keygen is the server's text: shown made visible, the probe had it as sent.
    const std::string shownKeygen = visibleText(keygen);
    Term::section("Tunnel registered");
    Term::kv("Name", subdomain + "/" + shownKeygen);
    Term::kv("Public URL", tunnel_route::shownPublicUrl(root, subdomain, keygen));
    Term::kv("Status", visibleMember(*reply, "status", ""));
    Term::nl();
    Term::info("Run: velkorin tunnel connect --tunnel-name " + subdomain + " --keygen " +
               shownKeygen + " --local-port " + std::to_string(localPort));
    Term::nl();
    return 0;
}

}  // namespace velkorin
