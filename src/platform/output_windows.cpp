#include <windows.h>

#include <chrono>
#include <string>

#include "platform/output.hpp"
#include "platform/output_stream.hpp"
#include "platform/win32.hpp"

namespace velkorin::platform {
namespace {

DWORD handleOf(int stream) {
    return stream == 0 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
}

// The handle is looked up at each write, since it may be replaced (SetStdHandle). WriteFile
// passes the bytes on as they are: no C runtime text mode adds a CR.
void writeToHandle(DWORD stream, std::string_view bytes) {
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
// waiting for it: pipes and consoles cannot be polled. The job belongs to that thread, which may
// outlive the wait.
struct BoundedWrite {
    DWORD stream;
    std::string bytes;
};

DWORD WINAPI boundedWriteThread(void* argument) {
    auto* job = static_cast<BoundedWrite*>(argument);
    writeToHandle(job->stream, job->bytes);
    delete job;
    return 0;
}

}  // namespace

void output_stream::writeBlocking(int stream, std::string_view bytes) {
    writeToHandle(handleOf(stream), bytes);
}

bool output_stream::writeWithinBound(int stream, std::string_view bytes) {
    auto* job = new BoundedWrite{handleOf(stream), std::string(bytes)};
    const OwnedHandle thread(CreateThread(nullptr, 0, boundedWriteThread, job, 0, nullptr));
    if (!thread.valid()) {
        delete job;
        return false;
    }
    const bool done =
        WaitForSingleObject(thread.get(), static_cast<DWORD>(EXIT_WRITE_BOUND.count())) ==
        WAIT_OBJECT_0;
    if (!done) {
        // Should the write ever return, its thread ends; the process ends first in any case.
        CancelSynchronousIo(thread.get());
    }
    return done;
}

}  // namespace velkorin::platform
