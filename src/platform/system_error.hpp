#pragma once

#include <stdexcept>
#include <string>

namespace velkorin::platform {

// A failure of the operating system, with its message for the user ("path: No such file or
// directory"). The command line shows it as it is.
class SystemError : public std::runtime_error {
  public:
    explicit SystemError(const std::string& message) : std::runtime_error(message) {}
};

// "what: <the message of errno>"; raised by the platform functions.
[[noreturn]] void throwErrno(const std::string& what, int error);

}  // namespace velkorin::platform
