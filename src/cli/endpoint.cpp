#include "cli/velkorin_cli.hpp"

namespace velkorin {

std::string VelkorinCli::endpoint(std::string_view path) const {
    // Checked as the user wrote it: "http://" would otherwise lose a "/" here and become the
    // host "api" below.
    checkServerUrl(configuredServer());
    // The server URL loses one more trailing "/" here, so a configured "http://h//" still gives
    // one "/" before "api".
    return normalizeUrl(resolvedServer()) + std::string(path);
}

}  // namespace velkorin
