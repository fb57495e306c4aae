#include "platform/thread.hpp"

#include <windows.h>

#include "platform/wide_text.hpp"

namespace velkorin::platform {

void setCurrentThreadName(std::string_view name) {
    // Windows 10 1607 and later; mingw-w64 does not declare it, so it is looked up.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const auto setDescription = [] {
        HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        FARPROC found =
            kernel != nullptr ? GetProcAddress(kernel, "SetThreadDescription") : nullptr;
        return reinterpret_cast<SetDescription>(reinterpret_cast<void*>(found));
    }();
    if (setDescription != nullptr) {
        setDescription(GetCurrentThread(), toUtf16(name).c_str());
    }
}

}  // namespace velkorin::platform
