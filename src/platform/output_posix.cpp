#include "platform/output.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <shared_mutex>

namespace velkorin::platform {
namespace {

struct Gate {
    std::shared_mutex mutex;
    bool reserved = false;
    pthread_t owner{};
};

// Never destroyed: a thread may still write while the process ends.
Gate& gate() {
    static Gate* g = new Gate;
    return *g;
}

void writeAll(int fd, std::string_view bytes) {
    Gate& g = gate();
    std::shared_lock lock(g.mutex);
    if (g.reserved && !pthread_equal(g.owner, pthread_self())) {
        return;
    }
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

void reserveOutputForThisThread() {
    Gate& g = gate();
    std::unique_lock lock(g.mutex);
    g.reserved = true;
    g.owner = pthread_self();
}

}  // namespace velkorin::platform
