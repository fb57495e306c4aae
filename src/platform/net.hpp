#pragma once

#include <string>

namespace velkorin::platform {

// One TCP connection to the first address that the host name resolves to, with a connect time
// limit; closed at once, without a byte sent or read. True when it was established; false on any
// failure (no such name, refused, no answer in time, any socket error).
bool tcpConnectOnce(const std::string& host, int port, int timeoutMs);

}  // namespace velkorin::platform
