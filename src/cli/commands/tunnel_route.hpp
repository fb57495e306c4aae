#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/velkorin_cli.hpp"

// What the tunnel commands derive alike from their options and the session.
namespace velkorin::tunnel_route {

// The body of the generate request: members in this order, options not given as
// null.
Json generateBody(const std::string& subdomain, std::int32_t localPort, bool basicAuth,
                  const std::optional<std::string>& authUsername,
                  const std::optional<std::string>& authPassword,
                  const std::optional<std::int32_t>& routeCount,
                  const std::optional<std::vector<std::string>>& routeKeys);

// The generate request as a guarded call with the command's spinner texts; no value when it
// failed (the spinner's failure line is shown, the command returns 1).
std::optional<Json> generateRoute(const VelkorinCli& root, std::string label, std::string success,
                                  const Json& body);

// The server URL exactly as resolved (no second "/" removed), then name,
// keygen, each with "/".
std::string publicUrl(const VelkorinCli& root, const std::string& tunnelName,
                      const std::string& keygen);

// Whether requests may go to the server URL: what endpoint checks before every request.
bool serverUrlAccepted(const VelkorinCli& root);

// The public URL as the console shows it: without a user name and password, and made visible,
// since the server URL may come from a stranger's settings file and the keygen from the server.
std::string shownPublicUrl(const VelkorinCli& root, const std::string& tunnelName,
                           const std::string& keygen);

// The password for the SSH host: "pat" when present (even empty), else "token",
// else empty. Reading the session may fail; that failure is not guarded.
std::string sshSecret(const VelkorinCli& root);

}  // namespace velkorin::tunnel_route
