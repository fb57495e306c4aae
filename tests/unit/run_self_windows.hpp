#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>

#include "platform/wide_text.hpp"

// Runs one of this program's disabled tests in a process of its own, for what a test process
// cannot do to itself: be killed hard, end its own run.
namespace velkorin::testing {

// Whether this is wine rather than Windows, for what wine does not show.
inline bool underWine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// The started process (the caller closes its handle); nullptr when it could not be started. Its
// standard output and error go to the handle, else it shares ours, our console included; it may
// get a console of its own instead.
inline HANDLE startOwnTest(const std::string& test, HANDLE output = nullptr,
                           bool newConsole = false) {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring commandLine = L"\"" + std::wstring(self) +
                               L"\" --gtest_also_run_disabled_tests --gtest_filter=" +
                               platform::toUtf16(test);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (output != nullptr) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = output;
        startup.hStdError = output;
    }
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(self, commandLine.data(), nullptr, nullptr, TRUE,
                        newConsole ? CREATE_NEW_CONSOLE : 0, nullptr, nullptr, &startup, &info)) {
        ADD_FAILURE() << "cannot start " << test << ": error " << GetLastError();
        return nullptr;
    }
    CloseHandle(info.hThread);
    return info.hProcess;
}

// The null device, to be handed to a child as its output; closed by the caller.
inline HANDLE nullDevice() {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    return CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                       OPEN_EXISTING, 0, nullptr);
}

// The exit code once the process has ended within the time; no value when it is still running,
// in which case it is ended.
inline std::optional<DWORD> exitCodeWithin(HANDLE process, DWORD milliseconds) {
    if (WaitForSingleObject(process, milliseconds) != WAIT_OBJECT_0) {
        TerminateProcess(process, 1);
        WaitForSingleObject(process, INFINITE);
        return std::nullopt;
    }
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return code;
}

}  // namespace velkorin::testing
