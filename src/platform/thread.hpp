#pragma once

#include <string_view>

namespace velkorin::platform {

// Names the calling thread, cut to the longest name the platform keeps (15 bytes on Linux).
void setCurrentThreadName(std::string_view name);

}  // namespace velkorin::platform
