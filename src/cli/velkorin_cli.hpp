#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "cli/command.hpp"
#include "cli/env_map.hpp"
#include "cli/host_info.hpp"
#include "cli/http_client.hpp"
#include "cli/json_tree.hpp"

namespace velkorin {

// The root command `velkorin`: the entry point, the process-wide shared state, and the shared
// operations that every command reaches through its parent fields.
class VelkorinCli : public Command {
  public:
    class LoginCommand;
    class LogoutCommand;
    class StatusCommand;
    class TunnelCommand;
    class AgentCommand;
    class Preflight;

    // The built-in defaults point where no stranger can be reached: a reserved .example name and
    // an address of the documentation range. Users set the real ones in ~/.velkorin/.env.
    static constexpr std::string_view DEFAULT_SERVER_URL = "https://control.velkorin.example";
    static constexpr std::string_view DEFAULT_SSH_HOST = "192.0.2.10";
    static constexpr std::int32_t DEFAULT_SSH_PORT = 2222;

    // Shared state, created once per process by createSharedState before any argument is looked
    // at, in this order, and never changed afterwards.
    static JsonMapper JSON;
    static HttpClient HTTP;
    static EnvMap ENV;
    static std::string SESSION_FILE;
    // Why SESSION_FILE is empty: the home directory could not be found.
    static std::string NO_HOME;
    static void createSharedState();

    // Option --server.
    std::optional<std::string> serverUrl;

    [[noreturn]] static void main(int argc, char** argv);

    // Without a subcommand: prints the root's usage help.
    int call() override;

    // Turns a failure that escaped a command into one error line; returns 1.
    static int handleExecutionException(const std::exception_ptr& failure);

    // Settings.
    static EnvMap loadEnv();
    static void parseEnvLine(EnvMap& map, std::string_view line);
    // The server URL as given, before normalizeUrl.
    std::string configuredServer() const;
    std::string resolvedServer() const;
    std::string resolvedSshHost() const;
    std::int32_t resolvedSshPort() const;
    static std::string normalizeUrl(std::string_view url);

    // Session store and authorization.
    std::string sessionFile() const;
    Json readSession() const;
    std::string authorizationHeader() const;
    static std::string basicAuth(std::string_view user, std::string_view secret);

    // Control-plane client. An authorization of no value sends no Authorization header.
    std::string endpoint(std::string_view path) const;
    static HttpReply send(HttpRequest request, const std::optional<std::string>& authorization);
    static Json sendJson(HttpRequest request, const std::optional<std::string>& authorization);
    static Json get(const std::string& url, const std::optional<std::string>& authorization);
    // `delete` is a keyword; the trailing underscore keeps the operation's name.
    static void delete_(const std::string& url, const std::optional<std::string>& authorization);
    static Json post(const std::string& url, const Json& body,
                     const std::optional<std::string>& authorization);

    // Host information sent at log-in.
    static HostInfo hostInfo();
    static std::string stableDeviceId(std::string_view hostName);

    // The SSH tunnel supervisor: holds the reverse forward of the local port open by running ssh.
    void runSshLoop(const std::string& sshTunnelName, const std::string& sshSecret,
                    std::int32_t localPort, bool reconnect) const;
};

}  // namespace velkorin
