#include "cli/velkorin_cli.hpp"

namespace velkorin {

std::string VelkorinCli::endpoint(std::string_view path) const {
    // The server URL loses one more trailing "/" here, so a configured "http://h//" still gives
    // one "/" before "api".
    return normalizeUrl(resolvedServer()) + std::string(path);
}

}  // namespace velkorin
