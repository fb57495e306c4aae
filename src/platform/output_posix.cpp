/*
 * Writes bytes to standard output or standard error with plain write calls, looping over partial
 * writes. One function waits as long as the stream makes it; the other asks poll before each write
 * and gives up at a deadline.
 */
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/output.hpp"
#include "platform/output_stream.hpp"

namespace velkorin::platform {
namespace {

using Clock = std::chrono::steady_clock;

int descriptorOf(int stream) {
    return stream == 0 ? STDOUT_FILENO : STDERR_FILENO;
}

}  // namespace

void output_stream::writeBlocking(int stream, std::string_view bytes) {
    const int fd = descriptorOf(stream);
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

// Writes only while poll says the stream takes bytes before the deadline.
bool output_stream::writeWithinBound(int stream, std::string_view bytes) {
    const int fd = descriptorOf(stream);
    // One deadline for the whole text: a partial write does not renew it.
    const Clock::time_point deadline = Clock::now() + EXIT_WRITE_BOUND;
    while (!bytes.empty()) {
        // Rounded up, so that 0.4 ms left polls for 1 ms instead of counting as time run out.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        pollfd ready{fd, POLLOUT, 0};
        const int rc = ::poll(&ready, 1, static_cast<int>(left));
        if (rc < 0 && errno == EINTR) {
            continue;
        }
        if (rc == 0) {
            return false;
        }
        // Room for a line, or an error that the write reports at once.
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            // True although the text is lost: writeAll takes false to mean a stuck stream and
            // would drop all later lines to it.
            return true;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace velkorin::platform
