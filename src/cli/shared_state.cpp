#include "cli/velkorin_cli.hpp"
#include "platform/files.hpp"

#include <exception>

namespace velkorin {

void VelkorinCli::createSharedState() {
    // JSON and HTTP need no set-up of their own: the HTTP library is initialised at the first
    // request, so that a run that only prints help stays fast.
    ENV = loadEnv();
    try {
        SESSION_FILE = platform::joinPath(
            platform::joinPath(platform::homeDirectory(), ".velkorin"), "session.json");
    } catch (const std::exception& noHome) {
        // Without a home there is no session file: each use of it fails with the reason, and
        // nothing is written anywhere else in its place.
        NO_HOME = noHome.what();
    }
}

}  // namespace velkorin
