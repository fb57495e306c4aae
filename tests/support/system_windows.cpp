/*
 * Implements the system helpers with the wide Windows environment calls, converting names and
 * values between UTF-8 and UTF-16.
 */
#include <windows.h>

#include <cstdlib>

#include "platform/wide_text.hpp"
#include "support/system.hpp"

namespace velkorin::testing {

bool onWindows() {
    return true;
}

std::optional<std::string> getEnv(const std::string& name) {
    const std::wstring wide = platform::toUtf16(name);
    // Without a buffer the call returns the size including the terminating null, 4 for "abc"; the
    // second call returns 3, and the resize drops the null.
    const DWORD size = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (size == 0) {
        return std::nullopt;
    }
    std::wstring value(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(wide.c_str(), value.data(), size);
    value.resize(length);
    return platform::toUtf8(value);
}

void setEnv(const std::string& name, const std::optional<std::string>& value) {
    // Both the system's block and the C runtime's copy of it.
    const std::wstring wideName = platform::toUtf16(name);
    const std::wstring wideValue = value ? platform::toUtf16(*value) : std::wstring();
    SetEnvironmentVariableW(wideName.c_str(), value ? wideValue.c_str() : nullptr);
    // _wputenv_s removes a variable when the value is empty, which is what a missing value becomes
    // above.
    _wputenv_s(wideName.c_str(), wideValue.c_str());
}

std::string tempDirectoryVariable() {
    return "TMP";
}

std::optional<unsigned> posixMode(const std::filesystem::path&) {
    return std::nullopt;
}

}  // namespace velkorin::testing
