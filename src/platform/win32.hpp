#pragma once

#include <windows.h>

#include <string>

// Small pieces that the Windows files of the platform layer share.
namespace velkorin::platform {

// A handle of ours, closed on every way out; null and INVALID_HANDLE_VALUE mean none.
class OwnedHandle {
  public:
    explicit OwnedHandle(HANDLE handle = nullptr) : handle_(handle) {}
    ~OwnedHandle() { close(); }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;

    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }
    // Where a call that makes a handle puts it; this owner holds none at the time.
    HANDLE* out() { return &handle_; }
    // Hands the handle over to the caller, who closes it.
    HANDLE release() {
        HANDLE h = handle_;
        handle_ = nullptr;
        return h;
    }
    // Closes the handle now; false when the system reported a failure of the close.
    bool close() {
        const bool ok = !valid() || CloseHandle(handle_) != FALSE;
        handle_ = nullptr;
        return ok;
    }

  private:
    HANDLE handle_;
};

// The system's message for a Windows error code (GetLastError, Winsock), without the line end
// it comes with.
std::string windowsMessage(unsigned long code);

// "what: <the system's message for the code>".
[[noreturn]] void throwWindowsError(const std::string& what, unsigned long code);

// The variable of this process's environment, as UTF-8; empty when it is not set.
std::string environmentVariable(const wchar_t* name);

// Makes Winsock usable, once per process; it stays so until the process ends.
void startWinsock();

// Whether this process has a console, with a window or without, whatever its standard streams
// are; false under a service or a scheduled task that gave it none.
bool attachedToConsole();

}  // namespace velkorin::platform
