#pragma once

#include <optional>
#include <string>

#include "cli/velkorin_cli.hpp"

namespace velkorin {

// login: obtains a session with a user name and a personal access token and stores it.
class VelkorinCli::LoginCommand : public Command {
  public:
    VelkorinCli* parent = nullptr;
    std::optional<std::string> username;
    std::optional<std::string> token;

    int call() override;
};

// logout: removes the saved local session.
class VelkorinCli::LogoutCommand : public Command {
  public:
    VelkorinCli* parent = nullptr;

    int call() override;
};

// status: shows the saved local session.
class VelkorinCli::StatusCommand : public Command {
  public:
    VelkorinCli* parent = nullptr;

    int call() override;
};

}  // namespace velkorin
