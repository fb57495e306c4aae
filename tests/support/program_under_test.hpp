#pragma once

#include <gtest/gtest.h>

#include "support/console_text.hpp"

#include <string>
#include <string_view>

// Which build of velkorin the black-box tests run. The test environment chooses:
// VELKORIN_TEST_PROGRAM unset or "linux" runs the Linux program; "windows" runs velkorin.exe
// under wine, as does the path of some other velkorin.exe. The tests themselves stay Linux
// programs either way.
namespace velkorin::testing {

// testingWindows(), EOL and lineEnds() are in console_text.hpp, which the unit tests share.

// Why the chosen program cannot run here (not built, no wine); empty when it can. The whole
// suite is skipped with this reason.
std::string unavailableReason();

// The program under test.
std::string velkorinBinary();

// A probe of tests/probes (e.g. "exit_hook_probe") built for the platform under test; empty
// when it is not built.
std::string probeProgram(std::string_view name);

// The text that the program under test shows on its platform, where the two differ: a system
// error's words (the C library's on Linux; on Windows the system's message, here as wine words
// it, which is not always as Windows does), a zone that wine picks for a Linux one.
const std::string& forPlatform(const std::string& linuxText, const std::string& windowsText);

// The exit status that the test sees of a run ended by Ctrl-C: 128 + SIGINT on Linux; on
// Windows STATUS_CONTROL_C_EXIT, of which a Linux parent of wine sees the low byte.
int interruptedExitStatus();

}  // namespace velkorin::testing

// Skips the rest of a test that only the Linux program can show; the reason says why.
#define VELKORIN_LINUX_ONLY(reason)                 \
    if (::velkorin::testing::testingWindows()) {    \
        GTEST_SKIP() << "Linux only: " << (reason); \
    }                                               \
    static_assert(true)

// Skips a test of a Windows-only rule when the Linux program is under test.
#define VELKORIN_WINDOWS_ONLY(reason)                 \
    if (!::velkorin::testing::testingWindows()) {     \
        GTEST_SKIP() << "Windows only: " << (reason); \
    }                                                 \
    static_assert(true)
