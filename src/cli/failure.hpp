#pragma once

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace velkorin {

// A failure of the system: it carries one message for the user. Library errors are turned into
// a Failure where they arise; only the guarded call and the execution-error handler print them.
class Failure : public std::runtime_error {
  public:
    explicit Failure(const std::string& message) : std::runtime_error(message) {}
};

// The message that a caught failure carries, as valid UTF-8; absent for a failure that carries
// none.
std::optional<std::string> failureMessage(const std::exception_ptr& failure);

}  // namespace velkorin
