#include "platform/win32.hpp"

// Winsock first: windows.h would bring in its older version.
#include <winsock2.h>

#include <windows.h>

#include <mutex>

#include "platform/system_error.hpp"
#include "platform/wide_text.hpp"

namespace velkorin::platform {

std::string windowsMessage(unsigned long code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text(buffer != nullptr ? buffer : L"", buffer != nullptr ? length : 0);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
        text.pop_back();
    }
    if (text.empty()) {
        return "Error " + std::to_string(code);
    }
    return toUtf8(text);
}

void throwWindowsError(const std::string& what, unsigned long code) {
    throw SystemError(what + ": " + windowsMessage(code));
}

std::string environmentVariable(const wchar_t* name) {
    std::wstring value(256, L'\0');
    for (;;) {
        const DWORD length =
            GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            return {};
        }
        if (length < value.size()) {
            value.resize(length);
            return toUtf8(value);
        }
        // Too small: the length is the size needed, its NUL included.
        value.resize(length);
    }
}

void startWinsock() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        // A failure shows in the first socket call, which then fails like any other.
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

bool attachedToConsole() {
    // The console's screen buffer opens by this name exactly when there is a console to open.
    const OwnedHandle screen(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                         0, nullptr));
    return screen.valid();
}

}  // namespace velkorin::platform
