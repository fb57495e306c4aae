#include "platform/output.hpp"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace velkorin::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Every write passes this gate, which is never held during the write itself: a write that blocks
// (a reader that has stopped reading, a console in the middle of a selection) holds up its own
// thread and no other, so the end of the process can never wait on it for good.
struct Gate {
    std::mutex mutex;
    std::condition_variable idle;
    bool reserved = false;
    DWORD owner = 0;
    int writers[2] = {0, 0};         // writes under way, standard output and standard error
    bool stuck[2] = {false, false};  // once reserved: the stream takes no more bytes in time
};

// Never destroyed: a thread may still write while the process ends.
Gate& gate() {
    static Gate* g = new Gate;
    return *g;
}

// The handle is looked up at each write, since it may be replaced (SetStdHandle). WriteFile
// passes the bytes on as they are: no C runtime text mode adds a CR.
void writeBlocking(DWORD stream, std::string_view bytes) {
    HANDLE handle = GetStdHandle(stream);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return;
    }
    while (!bytes.empty()) {
        const DWORD chunk =
            bytes.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr) || written == 0) {
            return;
        }
        bytes.remove_prefix(written);
    }
}

// A write of the ending thread, made by a thread of its own so that the ending thread can stop
// waiting for it. The job belongs to that thread, which may outlive the wait.
struct BoundedWrite {
    DWORD stream;
    std::string bytes;
};

DWORD WINAPI boundedWriteThread(void* argument) {
    auto* job = static_cast<BoundedWrite*>(argument);
    writeBlocking(job->stream, job->bytes);
    delete job;
    return 0;
}

// False when the stream did not take the bytes in time.
bool writeWithin(DWORD stream, std::string_view bytes, std::chrono::milliseconds bound) {
    auto* job = new BoundedWrite{stream, std::string(bytes)};
    HANDLE thread = CreateThread(nullptr, 0, boundedWriteThread, job, 0, nullptr);
    if (thread == nullptr) {
        delete job;
        return false;
    }
    const bool done =
        WaitForSingleObject(thread, static_cast<DWORD>(bound.count())) == WAIT_OBJECT_0;
    if (!done) {
        // Should the write ever return, its thread ends; the process ends first in any case.
        CancelSynchronousIo(thread);
    }
    CloseHandle(thread);
    return done;
}

void writeAll(DWORD stream, std::string_view bytes) {
    Gate& g = gate();
    const int index = stream == STD_OUTPUT_HANDLE ? 0 : 1;
    {
        std::unique_lock lock(g.mutex);
        if (g.reserved) {
            if (g.owner != GetCurrentThreadId() || g.stuck[index]) {
                return;
            }
            lock.unlock();
            if (!writeWithin(stream, bytes, EXIT_WRITE_BOUND)) {
                lock.lock();
                // Part of the line may be out; whatever came after it would join it.
                g.stuck[index] = true;
            }
            return;
        }
        ++g.writers[index];
    }
    writeBlocking(stream, bytes);
    {
        std::lock_guard lock(g.mutex);
        --g.writers[index];
    }
    g.idle.notify_all();
}

}  // namespace

void writeStdout(std::string_view bytes) {
    writeAll(STD_OUTPUT_HANDLE, bytes);
}

void writeStderr(std::string_view bytes) {
    writeAll(STD_ERROR_HANDLE, bytes);
}

void reserveOutputForThisThread() {
    Gate& g = gate();
    std::unique_lock lock(g.mutex);
    g.reserved = true;
    g.owner = GetCurrentThreadId();
    g.idle.wait_for(lock, EXIT_WRITE_BOUND, [&g] { return g.writers[0] + g.writers[1] == 0; });
    // A write still under way has met a stream that takes nothing: a line of ours would go out
    // before it and leave it to follow the closing lines, so the stream is given up.
    for (int index = 0; index < 2; ++index) {
        g.stuck[index] = g.writers[index] > 0;
    }
}

}  // namespace velkorin::platform
