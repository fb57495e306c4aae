#include "cli/commands/account.hpp"

#include "cli/failure.hpp"

namespace velkorin {

int VelkorinCli::StatusCommand::call() {
    throw Failure("not built yet");
}

}  // namespace velkorin
