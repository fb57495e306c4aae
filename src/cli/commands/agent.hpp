#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/velkorin_cli.hpp"

namespace velkorin {

// agent: the group of agent node commands. Without a subcommand it prints its usage help.
class VelkorinCli::AgentCommand : public Command {
  public:
    class RegisterCommand;
    class HeartbeatCommand;
    class AllocateCommand;

    VelkorinCli* parent = nullptr;

    int call() override;
};

// agent register: registers this machine, or the host given, as an agent node.
class VelkorinCli::AgentCommand::RegisterCommand : public Command {
  public:
    AgentCommand* agentCmd = nullptr;
    std::optional<std::string> nodeId;
    std::optional<std::string> host;
    std::int32_t port = 8080;

    int call() override;
};

// agent heartbeat: reports a node alive, once or every N seconds until the process is stopped.
class VelkorinCli::AgentCommand::HeartbeatCommand : public Command {
  public:
    AgentCommand* agentCmd = nullptr;
    std::string nodeId;
    std::optional<std::int32_t> loopSeconds;

    int call() override;

    // Sends one heartbeat; returns when the control plane accepted it, else fails.
    static void sendHeartbeat(const VelkorinCli& root, const std::string& nodeId);
};

// agent allocate: asks the control plane for an available node.
class VelkorinCli::AgentCommand::AllocateCommand : public Command {
  public:
    AgentCommand* agentCmd = nullptr;

    int call() override;
};

}  // namespace velkorin
