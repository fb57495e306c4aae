#include "cli/velkorin_cli.hpp"
#include "platform/files.hpp"

namespace velkorin {

void VelkorinCli::createSharedState() {
    // JSON and HTTP need no set-up of their own: the HTTP library is initialised at the first
    // request, so that a run that only prints help stays fast.
    ENV = loadEnv();
    SESSION_FILE = platform::joinPath(platform::joinPath(platform::homeDirectory(), ".velkorin"),
                                      "session.json");
}

}  // namespace velkorin
