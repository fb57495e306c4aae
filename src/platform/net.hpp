#pragma once

#include <string>
#include <vector>

namespace velkorin::platform {

// The addresses that the host name resolves to for a TCP connection, in the resolver's order, as
// numeric text ("::1", "127.0.0.1"); empty when the name does not resolve.
std::vector<std::string> tcpAddresses(const std::string& host);

// One TCP connection to the addresses (numeric text), tried in their order until one accepts, all
// within the one time limit; closed at once, without a byte sent or read. True when one was
// established and closed without a failure; false otherwise (refused everywhere, no answer in
// time, any socket error).
bool connectToFirstAccepting(const std::vector<std::string>& addresses, int port, int timeoutMs);

}  // namespace velkorin::platform
