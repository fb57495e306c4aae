#include "cli/host_info.hpp"

#include "cli/name_based_uuid.hpp"
#include "cli/velkorin_cli.hpp"
#include "platform/host.hpp"

namespace velkorin {

Json HostInfo::toJson() const {
    Json tree = Json::object();
    tree["deviceId"] = deviceId;
    tree["hostName"] = hostName;
    tree["osName"] = osName;
    tree["osVersion"] = osVersion;
    tree["osArch"] = osArch;
    tree["ipAddress"] = ipAddress;
    return tree;
}

HostInfo VelkorinCli::hostInfo() {
    const std::string name = platform::hostName();
    // A host name that does not resolve fails the lookup before anything else is gathered.
    std::string address = platform::resolveHostAddress(name);
    HostInfo info;
    info.deviceId = stableDeviceId(name);
    info.hostName = name;
    info.osName = platform::osName();
    info.osVersion = platform::osVersion();
    info.osArch = platform::osArch();
    info.ipAddress = std::move(address);
    return info;
}

std::string VelkorinCli::stableDeviceId(std::string_view hostName) {
    // Texts are UTF-8 already; the id depends on these three facts alone and is never stored.
    std::string name(hostName);
    name.append(":").append(platform::userName()).append(":").append(platform::osName());
    return nameBasedUuid(name);
}

}  // namespace velkorin
