/*
 * Answers the tunnel command given without a subcommand: prints its usage help and returns 0.
 */
#include "cli/commands/tunnel.hpp"

#include "cli/command_tree.hpp"
#include "platform/output.hpp"

namespace velkorin {

int VelkorinCli::TunnelCommand::call() {
    platform::writeStdout(CommandTree(*this).usageHelp());
    return 0;
}

}  // namespace velkorin
