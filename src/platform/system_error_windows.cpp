#include "platform/system_error.hpp"

#include <cstring>

namespace velkorin::platform {

// For the failures that the C runtime reports.
void throwErrno(const std::string& what, int error) {
    throw SystemError(what + ": " + std::strerror(error));
}

}  // namespace velkorin::platform
