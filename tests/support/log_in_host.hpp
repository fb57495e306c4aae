#pragma once

#include <optional>
#include <string>

#include "platform/host.hpp"
#include "platform/system_error.hpp"

namespace velkorin::testing {

// Why log-in cannot run on this machine, if it cannot: it sends its host facts, which need a
// host name that resolves.
inline std::optional<std::string> logInUnavailable() {
    try {
        platform::resolveHostAddress(platform::hostName());
        return std::nullopt;
    } catch (const platform::SystemError& e) {
        return "log-in needs a host name that resolves: " + std::string(e.what());
    }
}

}  // namespace velkorin::testing
