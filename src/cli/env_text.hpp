#pragma once

#include <string_view>

#include "cli/env_map.hpp"

namespace velkorin {

// Applies every line of a settings file's content to the map, in file order.
void parseEnvText(EnvMap& map, std::string_view content);

}  // namespace velkorin
