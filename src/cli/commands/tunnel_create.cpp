#include "cli/commands/tunnel.hpp"
#include "cli/commands/tunnel_route.hpp"
#include "cli/preflight.hpp"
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

    Term::section("Tunnel registered");
    Term::kv("Name", subdomain + "/" + keygen);
    Term::kv("Public URL", url);
    Term::kv("Status", memberText(*reply, "status", ""));
    Term::nl();
    Term::info("Run: velkorin tunnel connect --tunnel-name " + subdomain + " --keygen " + keygen +
               " --local-port " + std::to_string(localPort));
    Term::nl();
    return 0;
}

}  // namespace velkorin
