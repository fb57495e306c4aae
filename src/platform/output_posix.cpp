#include "platform/output.hpp"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace velkorin::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Every write passes this gate, which is never held during the write itself: a write that blocks
// (a reader that has stopped reading, a terminal paused with Ctrl-S) holds up its own thread and
// no other, so the end of the process can never wait on it for good.
struct Gate {
    std::mutex mutex;
    std::condition_variable idle;
    bool reserved = false;
    pthread_t owner{};
    int writers[2] = {0, 0};         // writes under way, standard output and standard error
    bool stuck[2] = {false, false};  // once reserved: the stream takes no more bytes in time
};

// Never destroyed: a thread may still write while the process ends.
Gate& gate() {
    static Gate* g = new Gate;
    return *g;
}

int streamOf(int fd) {
    return fd == STDOUT_FILENO ? 0 : 1;
}

void writeBlocking(int fd, std::string_view bytes) {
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

// Writes only while the stream takes bytes before the deadline; false when it stopped taking
// them. A failed write loses the text, as everywhere, and is no reason to give up the stream.
bool writeBefore(int fd, std::string_view bytes, Clock::time_point deadline) {
    while (!bytes.empty()) {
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
            return true;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void writeAll(int fd, std::string_view bytes) {
    Gate& g = gate();
    const int stream = streamOf(fd);
    {
        std::unique_lock lock(g.mutex);
        if (g.reserved) {
            if (!pthread_equal(g.owner, pthread_self()) || g.stuck[stream]) {
                return;
            }
            lock.unlock();
            if (!writeBefore(fd, bytes, Clock::now() + EXIT_WRITE_BOUND)) {
                lock.lock();
                // Part of the line may be out; whatever came after it would join it.
                g.stuck[stream] = true;
            }
            return;
        }
        ++g.writers[stream];
    }
    writeBlocking(fd, bytes);
    {
        std::lock_guard lock(g.mutex);
        --g.writers[stream];
    }
    g.idle.notify_all();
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
    g.idle.wait_for(lock, EXIT_WRITE_BOUND, [&g] { return g.writers[0] + g.writers[1] == 0; });
    // A write still under way has met a stream that takes nothing: a line of ours would go out
    // before it and leave it to follow the closing lines, so the stream is given up.
    for (int stream = 0; stream < 2; ++stream) {
        g.stuck[stream] = g.writers[stream] > 0;
    }
}

}  // namespace velkorin::platform
