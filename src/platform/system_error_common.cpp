#include "platform/system_error.hpp"

#include <cstring>

namespace velkorin::platform {

// For the failures that the C library reports through errno, on either system.
void throwErrno(const std::string& what, int error) {
    throw SystemError(what + ": " + std::strerror(error));
}

}  // namespace velkorin::platform
