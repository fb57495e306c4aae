#pragma once

#include <string>

#include "cli/json_tree.hpp"

namespace velkorin {

// The host information record sent at log-in, members in this order.
struct HostInfo {
    std::string deviceId;
    std::string hostName;
    std::string osName;
    std::string osVersion;
    std::string osArch;
    std::string ipAddress;

    Json toJson() const;
};

}  // namespace velkorin
