/*
 * Redirects a standard handle for the length of an action and hands back what was written to it.
 * Stream capture swaps in a temporary file and reads it after the action. captureWrites swaps in
 * the client end of a message-mode pipe, which a second thread drains while the action runs. Both
 * restore the old handle before collecting the final result.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <thread>

#include "support/capture.hpp"

// The program writes to the handle that GetStdHandle gives at the time of the write, so swapping
// that handle redirects it; the C runtime's stdout, where the test framework reports, stays.
namespace velkorin::testing {
namespace {

// Puts the replacement in place for one scope. The destructor restores the saved handle even if
// the action throws; copying is deleted because a second copy would restore it again. The
// replacement stays the caller's to close.
class StdHandleSwap {
  public:
    StdHandleSwap(DWORD which, HANDLE replacement) : which_(which), saved_(GetStdHandle(which)) {
        SetStdHandle(which_, replacement);
    }
    ~StdHandleSwap() { SetStdHandle(which_, saved_); }
    StdHandleSwap(const StdHandleSwap&) = delete;
    StdHandleSwap& operator=(const StdHandleSwap&) = delete;

  private:
    DWORD which_;
    HANDLE saved_;
};

std::string captureHandle(DWORD which, const std::function<void()>& action) {
    wchar_t dir[MAX_PATH + 1];
    wchar_t path[MAX_PATH + 1];
    if (GetTempPathW(MAX_PATH + 1, dir) == 0 || GetTempFileNameW(dir, L"vlk", 0, path) == 0) {
        ADD_FAILURE() << "no temporary file";
        return {};
    }
    // GetTempFileNameW has already created the file, so CREATE_ALWAYS opens it again, emptied.
    // Delete-on-close lets the CloseHandle below remove it as well.
    const HANDLE file =
        CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot open the temporary file";
        return {};
    }
    {
        StdHandleSwap swap(which, file);
        action();
    }
    std::string bytes;
    // The action wrote through this same handle, so its position is at the end and must go back
    // before reading.
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        bytes.append(buffer, n);
    }
    CloseHandle(file);
    return bytes;
}

}  // namespace

std::string captureStdout(const std::function<void()>& action) {
    return captureHandle(STD_OUTPUT_HANDLE, action);
}

std::string captureStderr(const std::function<void()>& action) {
    return captureHandle(STD_ERROR_HANDLE, action);
}

// Asks whichever file the standard output handle names now, so it needs the swap made by
// captureStdout. Asking for the size leaves the write position alone.
std::size_t capturedSoFar() {
    LARGE_INTEGER size{};
    GetFileSizeEx(GetStdHandle(STD_OUTPUT_HANDLE), &size);
    return static_cast<std::size_t>(size.QuadPart);
}

std::vector<std::string> captureWrites(const std::function<void()>& action) {
    static std::atomic<int> counter{0};
    // The process id keeps parallel test processes apart and the counter keeps calls within one
    // process apart: the second call in process 1234 gets a name ending in 1234-1.
    const std::wstring name = L"\\\\.\\pipe\\velkorin-test-" +
                              std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(counter++);
    const HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND,
                                           PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                                           0, 1 << 16, 0, nullptr);
    if (server == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot create a pipe";
        return {};
    }
    const HANDLE client =
        CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (client == INVALID_HANDLE_VALUE) {
        CloseHandle(server);
        ADD_FAILURE() << "cannot open the pipe";
        return {};
    }
    // Read while the action writes, so that no write waits for room in the pipe.
    std::vector<std::string> writes;
    std::thread reader([&] {
        std::vector<char> buffer(1 << 16);
        std::string message;
        for (;;) {
            DWORD n = 0;
            const BOOL complete =
                ReadFile(server, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr);
            // ERROR_MORE_DATA means the message is longer than the buffer, so the piece is kept
            // and reading goes on. A message of 100000 bytes arrives as 65536 and then 34464, and
            // is stored as one element.
            if (!complete && GetLastError() != ERROR_MORE_DATA) {
                break;  // the writing end is closed
            }
            message.append(buffer.data(), n);
            if (complete) {
                writes.push_back(std::move(message));
                message.clear();
            }
        }
    });
    {
        StdHandleSwap swap(STD_OUTPUT_HANDLE, client);
        action();
    }
    // Closing the last writing end makes the reader's ReadFile fail, which ends its loop; joining
    // first would wait forever. After the join, writes belongs to this thread alone.
    CloseHandle(client);
    reader.join();
    CloseHandle(server);
    return writes;
}

}  // namespace velkorin::testing
