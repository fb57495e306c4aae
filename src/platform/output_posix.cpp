#include "platform/output.hpp"

#include <unistd.h>
#include <cerrno>

namespace velkorin::platform {
namespace {

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

void writeStdout(std::string_view bytes) {
    writeAll(STDOUT_FILENO, bytes);
}

void writeStderr(std::string_view bytes) {
    writeAll(STDERR_FILENO, bytes);
}

}  // namespace velkorin::platform
