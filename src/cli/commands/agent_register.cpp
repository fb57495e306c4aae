#include "cli/commands/agent.hpp"

#include "cli/failure.hpp"

namespace velkorin {

int VelkorinCli::AgentCommand::RegisterCommand::call() {
    throw Failure("not built yet");
}

}  // namespace velkorin
