#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/output.hpp"
#include "platform/output_stream.hpp"

namespace velkorin::platform {
namespace {

// Every write passes this gate, which is never held during the write itself: a write that blocks
// (a reader that has stopped reading, a paused terminal or console) holds up its own thread and
// no other, so the end of the process can never wait on it for good.
struct Gate {
    std::mutex mutex;
    std::condition_variable idle;
    bool reserved = false;
    std::thread::id owner;
    int writers[2] = {0, 0};         // writes under way, standard output and standard error
    bool stuck[2] = {false, false};  // once reserved: the stream takes no more bytes in time
};

// Never destroyed: a thread may still write while the process ends.
Gate& gate() {
    static Gate* g = new Gate;
    return *g;
}

void writeAll(int stream, std::string_view bytes) {
    Gate& g = gate();
    {
        std::unique_lock lock(g.mutex);
        if (g.reserved) {
            if (g.owner != std::this_thread::get_id() || g.stuck[stream]) {
                return;
            }
            lock.unlock();
            if (!output_stream::writeWithinBound(stream, bytes)) {
                lock.lock();
                // Part of the line may be out; whatever came after it would join it.
                g.stuck[stream] = true;
            }
            return;
        }
        ++g.writers[stream];
    }
    output_stream::writeBlocking(stream, bytes);
    {
        std::lock_guard lock(g.mutex);
        --g.writers[stream];
    }
    g.idle.notify_all();
}

}  // namespace

void writeStdout(std::string_view bytes) {
    writeAll(0, bytes);
}

void writeStderr(std::string_view bytes) {
    writeAll(1, bytes);
}

void reserveOutputForThisThread() {
    Gate& g = gate();
    std::unique_lock lock(g.mutex);
    g.reserved = true;
    g.owner = std::this_thread::get_id();
    g.idle.wait_for(lock, EXIT_WRITE_BOUND, [&g] { return g.writers[0] + g.writers[1] == 0; });
    // A write still under way has met a stream that takes nothing: a line of ours would go out
    // before it and leave it to follow the closing lines, so the stream is given up.
    for (int stream = 0; stream < 2; ++stream) {
        g.stuck[stream] = g.writers[stream] > 0;
    }
}

}  // namespace velkorin::platform
