#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/velkorin_cli.hpp"

namespace velkorin {

// tunnel: the group of tunnel route commands. Without a subcommand it prints its usage help.
class VelkorinCli::TunnelCommand : public Command {
  public:
    class OpenCommand;
    class CreateCommand;
    class ConnectCommand;
    class ListCommand;
    class ActiveCommand;
    class DisconnectCommand;

    VelkorinCli* parent = nullptr;

    int call() override;
};

// tunnel open: creates a tunnel route and runs it at once until Ctrl-C.
class VelkorinCli::TunnelCommand::OpenCommand : public Command {
  public:
    TunnelCommand* tunnel = nullptr;
    std::string subdomain;
    std::int32_t localPort = 0;
    std::optional<std::int32_t> routeCount;
    std::optional<std::vector<std::string>> routeKeys;
    bool basicAuth = false;
    std::optional<std::string> authUsername;
    std::optional<std::string> authPassword;
    bool noReconnect = false;

    int call() override;
};

// tunnel create: registers a tunnel route without starting SSH.
class VelkorinCli::TunnelCommand::CreateCommand : public Command {
  public:
    TunnelCommand* tunnel = nullptr;
    std::string subdomain;
    std::int32_t localPort = 0;
    std::optional<std::int32_t> routeCount;
    std::optional<std::vector<std::string>> routeKeys;
    bool basicAuth = false;
    std::optional<std::string> authUsername;
    std::optional<std::string> authPassword;

    int call() override;
};

// tunnel connect: runs an existing tunnel route until Ctrl-C.
class VelkorinCli::TunnelCommand::ConnectCommand : public Command {
  public:
    TunnelCommand* tunnel = nullptr;
    std::string tunnelName;
    std::string keygen;
    std::int32_t localPort = 0;
    bool noReconnect = false;

    int call() override;
};

// tunnel list: the tunnels of the logged-in user.
class VelkorinCli::TunnelCommand::ListCommand : public Command {
  public:
    TunnelCommand* tunnel = nullptr;

    int call() override;
};

// tunnel active: the tunnels active on the server; needs no session.
class VelkorinCli::TunnelCommand::ActiveCommand : public Command {
  public:
    TunnelCommand* tunnel = nullptr;

    int call() override;
};

// tunnel disconnect: disconnects and deactivates one tunnel.
class VelkorinCli::TunnelCommand::DisconnectCommand : public Command {
  public:
    TunnelCommand* tunnel = nullptr;
    std::string tunnelName;
    std::string keygen;

    int call() override;
};

}  // namespace velkorin
