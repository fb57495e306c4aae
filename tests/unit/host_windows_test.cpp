/*
 * Compares the host, time and thread functions with what Windows reports through other interfaces:
 * the registry, the environment, the system's time conversion and the thread description. The
 * expected values are read on the running machine, so the tests hold on any version, zone or
 * account.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/host.hpp"
#include "platform/local_time.hpp"
#include "platform/thread.hpp"
#include "platform/wide_text.hpp"
#include "support/system.hpp"

namespace velkorin::platform {
namespace {

// A value of the key HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion.
std::wstring currentVersion(const wchar_t* name) {
    // One buffer takes either type of value, and size counts bytes, not characters. RegGetValueW
    // sees to the terminating null of a string.
    wchar_t text[64] = {};
    DWORD number = 0;
    DWORD size = sizeof text;
    DWORD type = 0;
    const wchar_t* key = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ | RRF_RT_REG_DWORD, &type, text,
                     &size) != ERROR_SUCCESS) {
        // No version contains "?", so a value that cannot be read makes the comparison fail
        // visibly.
        return L"?";
    }
    if (type == REG_DWORD) {
        // For a REG_DWORD the buffer holds the raw number, which is copied out as bytes instead of
        // being read through a pointer of another type.
        std::memcpy(&number, text, sizeof number);
        return std::to_wstring(number);
    }
    return text;
}

TEST(HostWindows, TheVersionIsTheSystemsOwnNotTheOneShownToOldPrograms) {
    // The registry holds what the system is; GetVersionEx would say 6.2 to a program like ours.
    const std::string expected = toUtf8(currentVersion(L"CurrentMajorVersionNumber") + L"." +
                                        currentVersion(L"CurrentMinorVersionNumber") + L"." +
                                        currentVersion(L"CurrentBuildNumber"));
    EXPECT_EQ(osVersion(), expected);
    // rfind with position 0 can match only at the start, so this tests for the prefix.
    EXPECT_EQ(osName().rfind("Windows ", 0), 0u) << osName();
}

TEST(HostWindows, ArchitectureUserAndComputerAsWindowsNamesThem) {
    EXPECT_EQ(osArch(), testing::getEnv("PROCESSOR_ARCHITECTURE"));
    EXPECT_EQ(userName(), testing::getEnv("USERNAME"));
    // COMPUTERNAME is the short upper-case name of the same host.
    const std::optional<std::string> computer = testing::getEnv("COMPUTERNAME");
    ASSERT_TRUE(computer.has_value());
    // The case is ignored (TRUE), as the two names may differ in it, and -1 says that the strings
    // end with a null.
    EXPECT_EQ(
        CompareStringOrdinal(toUtf16(hostName()).c_str(), -1, toUtf16(*computer).c_str(), -1, TRUE),
        CSTR_EQUAL)
        << hostName() << " / " << *computer;
}

TEST(HostWindows, TheLocalMinuteAgreesWithTheSystemsOwnConversion) {
    // Instants of this year, in both halves, where the zone's rules of this year apply.
    SYSTEMTIME now{};
    GetSystemTime(&now);
    // Months from both halves of the year meet standard and summer time, in either hemisphere,
    // where the zone has both.
    for (WORD month : {1, 4, 7, 10, 12}) {
        SYSTEMTIME utc{};
        utc.wYear = now.wYear;
        utc.wMonth = month;
        utc.wDay = 15;
        utc.wHour = 12;
        utc.wMinute = 34;
        SYSTEMTIME local{};
        ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local));
        FILETIME file{};
        SystemTimeToFileTime(&utc, &file);
        const std::int64_t ticks =
            (static_cast<std::int64_t>(file.dwHighDateTime) << 32) | file.dwLowDateTime;
        // A FILETIME counts 100 ns ticks from 1601, so ten million make a second. The subtracted
        // seconds lie between 1601 and 1970: 116444736000000000 ticks come out as 0.
        const std::int64_t epochSeconds = ticks / 10000000 - 11644473600LL;
        char expected[32];
        std::snprintf(expected, sizeof expected, "%04u-%02u-%02u %02u:%02u ", local.wYear,
                      local.wMonth, local.wDay, local.wHour, local.wMinute);
        const std::optional<std::string> shown = formatLocalMinute(epochSeconds);
        ASSERT_TRUE(shown.has_value());
        // "2025-07-15 12:34 " has 17 characters: 10 for the date, 5 for the time and 2 spaces.
        // Whatever follows is the zone name, whose text depends on the machine.
        EXPECT_EQ(shown->substr(0, 17), expected) << *shown;
        EXPECT_GT(shown->size(), 17u) << "no zone name";
    }
}

TEST(HostWindows, TheThreadKeepsItsName) {
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    // Looked up at run time, because linking to it directly would keep the program from starting
    // where kernel32 lacks the function.
    auto getDescription = reinterpret_cast<GetDescription>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    if (getDescription == nullptr) {
        GTEST_SKIP() << "this Windows keeps no thread names (before 10 1607)";
    }
    setCurrentThreadName("velkorin-spinner");
    wchar_t* name = nullptr;
    // Wine answers with the NT facility bit set on success.
    ASSERT_TRUE(SUCCEEDED(getDescription(GetCurrentThread(), &name)));
    EXPECT_STREQ(name, L"velkorin-spinner");
    // The system allocated the name, and the caller has to release it with LocalFree.
    LocalFree(name);
}

}  // namespace
}  // namespace velkorin::platform
