#include "platform/net.hpp"

#include <chrono>
#include <optional>

#include "platform/net_attempt.hpp"

namespace velkorin::platform {

bool connectToFirstAccepting(const std::vector<std::string>& addresses, int port, int timeoutMs) {
    const auto deadline = net_attempt::Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (const std::string& address : addresses) {
        if (net_attempt::Clock::now() >= deadline) {
            return false;
        }
        if (const std::optional<bool> closed = net_attempt::connectOnce(address, port, deadline)) {
            return *closed;
        }
    }
    return false;
}

}  // namespace velkorin::platform
