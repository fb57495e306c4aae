#pragma once

#include <chrono>
#include <optional>
#include <string>

// Each system's one connection attempt, which connectToFirstAccepting makes for each address.
namespace velkorin::platform::net_attempt {

using Clock = std::chrono::steady_clock;

// One TCP connection to the numeric address before the deadline, closed at once: no value when
// none was established, else whether it was closed cleanly.
std::optional<bool> connectOnce(const std::string& numeric, int port, Clock::time_point deadline);

}  // namespace velkorin::platform::net_attempt
