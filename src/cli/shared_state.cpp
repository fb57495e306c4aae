#include "cli/velkorin_cli.hpp"

namespace velkorin {

void VelkorinCli::createSharedState() {
    // JSON and HTTP are ready as they are; ENV and SESSION_FILE come with the settings.
}

}  // namespace velkorin
