#include "cli/commands/tunnel_route.hpp"

#include "cli/failure.hpp"
#include "cli/guarded_call.hpp"
#include "cli/http_client.hpp"
#include "cli/visible_text.hpp"

namespace velkorin::tunnel_route {

Json generateBody(const std::string& subdomain, std::int32_t localPort, bool basicAuth,
                  const std::optional<std::string>& authUsername,
                  const std::optional<std::string>& authPassword,
                  const std::optional<std::int32_t>& routeCount,
                  const std::optional<std::vector<std::string>>& routeKeys) {
    Json body = Json::object();
    body["subdomain"] = subdomain;
    body["localPort"] = localPort;
    body["basicAuth"] = basicAuth;
    // An option that was not given is still sent, as an explicit null, so the body has the same
    // seven members in every request.
    body["authUsername"] = authUsername ? Json(*authUsername) : Json();
    body["authPassword"] = authPassword ? Json(*authPassword) : Json();
    body["routeCount"] = routeCount ? Json(*routeCount) : Json();
    body["routeKeys"] = routeKeys ? Json(*routeKeys) : Json();
    return body;
}

std::optional<Json> generateRoute(const VelkorinCli& root, std::string label, std::string success,
                                  const Json& body) {
    Json reply;
    // The step writes the reply through its reference capture, so it holds the server's answer
    // only when the guarded call gives true. The URL is built before the authorization, so a
    // refused server URL is the failure reported first.
    const bool ok = guardedCall(std::move(label), [&] {
        const std::string url = root.endpoint("/api/tunnels/generate");
        const std::string authorization = root.authorizationHeader();
        reply = VelkorinCli::post(url, body, authorization);
        return success;
    });
    if (!ok) {
        return std::nullopt;
    }
    return reply;
}

std::string publicUrl(const VelkorinCli& root, const std::string& tunnelName,
                      const std::string& keygen) {
    return root.resolvedServer() + "/" + tunnelName + "/" + keygen + "/";
}

bool serverUrlAccepted(const VelkorinCli& root) {
    try {
        checkServerUrl(root.configuredServer());
        return true;
    } catch (const Failure&) {
        return false;
    }
}

std::string shownPublicUrl(const VelkorinCli& root, const std::string& tunnelName,
                           const std::string& keygen) {
    return visibleText(urlWithoutCredentials(publicUrl(root, tunnelName, keygen)));
}

std::string sshSecret(const VelkorinCli& root) {
    const Json session = root.readSession();
    if (auto pat = memberText(session, "pat")) {
        return *pat;
    }
    return memberText(session, "token", "");
}

}  // namespace velkorin::tunnel_route
