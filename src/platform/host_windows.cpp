/*
 * Reports the host facts through Windows calls and returns them as UTF-8. The system name and
 * version both come from one version record that is read once and kept. Two functions are looked
 * up by name at run time, so the program still starts where a system library does not export them.
 * For the host and user names a failed call leads to a fallback, while a failed address lookup is
 * raised.
 */
#include "platform/host.hpp"

// Winsock first: windows.h would bring in its older version.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include "platform/system_error.hpp"
#include "platform/wide_text.hpp"
#include "platform/win32.hpp"
#include "platform/windows_product.hpp"

namespace velkorin::platform {
namespace {

// The defaults are what callers get when the version cannot be read: 0.0.0 on a workstation.
struct Version {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned build = 0;
    bool workstation = true;
};

// The version the system really has: GetVersionEx tells a program without a manifest that names
// the newer versions that it runs on Windows 8.
Version version() {
    using GetVersion = LONG(WINAPI*)(OSVERSIONINFOEXW*);
    static const Version v = [] {
        Version out;
        // ntdll.dll is loaded in every Windows process, so its handle is only looked up and must
        // not be freed.
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        FARPROC found = ntdll != nullptr ? GetProcAddress(ntdll, "RtlGetVersion") : nullptr;
        auto getVersion = reinterpret_cast<GetVersion>(reinterpret_cast<void*>(found));
        OSVERSIONINFOEXW info{};
        // The call recognises the structure by its size, which has to be set beforehand.
        info.dwOSVersionInfoSize = sizeof info;
        // RtlGetVersion returns a status in which 0 is success, unlike the BOOL of most Windows
        // calls.
        if (getVersion != nullptr && getVersion(&info) == 0) {
            out = {info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber,
                   info.wProductType == VER_NT_WORKSTATION};
        }
        return out;
    }();
    return v;
}

// The names that Windows itself gives (PROCESSOR_ARCHITECTURE).
std::string architectureName(WORD architecture) {
    switch (architecture) {
        case PROCESSOR_ARCHITECTURE_AMD64:
            return "AMD64";
        case PROCESSOR_ARCHITECTURE_ARM64:
            return "ARM64";
        case PROCESSOR_ARCHITECTURE_INTEL:
            return "x86";
        case PROCESSOR_ARCHITECTURE_ARM:
            return "ARM";
        case PROCESSOR_ARCHITECTURE_IA64:
            return "IA64";
        default:
            return "unknown";
    }
}

// Frees the address list at the end of the scope, also when an error is thrown while it is in use.
struct AddressList {
    ADDRINFOW* head = nullptr;
    ~AddressList() {
        if (head != nullptr) {
            FreeAddrInfoW(head);
        }
    }
};

}  // namespace

std::string hostName() {
    wchar_t name[256] = {};
    // Goes in as the room in characters and comes back as the length without the closing null, so
    // it can be used directly for the view.
    DWORD size = static_cast<DWORD>(std::size(name));
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size) || size == 0) {
        return "localhost";
    }
    return toUtf8(std::wstring_view(name, size));
}

std::string osName() {
    const Version v = version();
    return windowsProductName(v.major, v.minor, v.build, v.workstation);
}

std::string osVersion() {
    const Version v = version();
    // Gives for example "10.0.19045".
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.build);
}

std::string osArch() {
    // The machine's own architecture, also for a program that runs emulated on it: an x64
    // program on ARM64 learns it only from IsWow64Process2 (Windows 10 1709 and later).
    using IsWow64Process2 = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    FARPROC found = kernel != nullptr ? GetProcAddress(kernel, "IsWow64Process2") : nullptr;
    auto isWow64Process2 = reinterpret_cast<IsWow64Process2>(reinterpret_cast<void*>(found));
    USHORT process = 0;
    USHORT machine = 0;
    if (isWow64Process2 != nullptr && isWow64Process2(GetCurrentProcess(), &process, &machine)) {
        // These machine constants are numbered differently from the PROCESSOR_ARCHITECTURE ones,
        // so they are translated to share one table of names.
        switch (machine) {
            case IMAGE_FILE_MACHINE_AMD64:
                return architectureName(PROCESSOR_ARCHITECTURE_AMD64);
            case IMAGE_FILE_MACHINE_ARM64:
                return architectureName(PROCESSOR_ARCHITECTURE_ARM64);
            case IMAGE_FILE_MACHINE_I386:
                return architectureName(PROCESSOR_ARCHITECTURE_INTEL);
            // A machine not listed here is left to GetNativeSystemInfo below, as is a system
            // without the function.
            default:
                break;
        }
    }
    SYSTEM_INFO info{};
    GetNativeSystemInfo(&info);
    return architectureName(info.wProcessorArchitecture);
}

std::string userName() {
    wchar_t name[257] = {};
    DWORD size = static_cast<DWORD>(std::size(name));
    // Unlike the host name call, this one counts the closing null: a size of 1 is an empty name,
    // and the text is size - 1 long.
    if (!GetUserNameW(name, &size) || size <= 1) {
        return environmentVariable(L"USERNAME");
    }
    return toUtf8(std::wstring_view(name, size - 1));
}

std::string resolveHostAddress(const std::string& name) {
    // Winsock has to be started in the process before any address lookup.
    startWinsock();
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    AddressList list;
    // The error code is the return value itself, so GetLastError is not asked.
    if (int rc = GetAddrInfoW(toUtf16(name).c_str(), nullptr, &hints, &list.head); rc != 0) {
        throwWindowsError(name, static_cast<unsigned long>(rc));
    }
    if (list.head == nullptr) {
        throw SystemError(name + ": no address");
    }
    wchar_t text[INET6_ADDRSTRLEN] = {};
    const void* address = list.head->ai_family == AF_INET6
                              ? static_cast<const void*>(
                                    &reinterpret_cast<sockaddr_in6*>(list.head->ai_addr)->sin6_addr)
                              : static_cast<const void*>(
                                    &reinterpret_cast<sockaddr_in*>(list.head->ai_addr)->sin_addr);
    // The length is given in characters, not bytes, hence std::size and not sizeof.
    if (InetNtopW(list.head->ai_family, address, text, std::size(text)) == nullptr) {
        throw SystemError(name + ": no address");
    }
    return toUtf8(text);
}

}  // namespace velkorin::platform
