#include "cli/commands/tunnel.hpp"

#include "cli/failure.hpp"

namespace velkorin {

int VelkorinCli::TunnelCommand::ActiveCommand::call() {
    throw Failure("not built yet");
}

}  // namespace velkorin
