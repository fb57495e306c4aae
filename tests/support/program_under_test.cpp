#include "support/program_under_test.hpp"

#include <csignal>
#include <cstdlib>
#include <filesystem>

namespace velkorin::testing {
namespace {

namespace fs = std::filesystem;

// STATUS_CONTROL_C_EXIT (0xC000013A) as a wait status: only its low byte reaches a Linux parent.
constexpr int WINDOWS_CTRL_C_STATUS = 0x3A;

std::string chosen() {
    const char* value = std::getenv("VELKORIN_TEST_PROGRAM");
    return value != nullptr ? value : "";
}

bool isExecutable(const std::string& path) {
    std::error_code error;
    return !path.empty() && fs::is_regular_file(path, error);
}

// Every test is skipped, with the reason, when the chosen program cannot run: the skip is
// recorded before the test object exists, which keeps the test from running at all.
class SkipWhenUnavailable : public ::testing::EmptyTestEventListener {
  public:
    void OnTestStart(const ::testing::TestInfo&) override {
        if (const std::string why = unavailableReason(); !why.empty()) {
            GTEST_MESSAGE_(why.c_str(), ::testing::TestPartResult::kSkip);
        }
    }
};

[[maybe_unused]] const bool SKIP_WHEN_UNAVAILABLE = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new SkipWhenUnavailable);
    return true;
}();

}  // namespace

std::string velkorinBinary() {
    if (!testingWindows()) {
        return VELKORIN_BIN;
    }
    const std::string value = chosen();
    return value.ends_with(".exe") ? value : VELKORIN_WINDOWS_BIN;
}

std::string probeProgram(std::string_view name) {
    const fs::path path = testingWindows()
                              ? fs::path(VELKORIN_WINDOWS_PROBE_DIR) / (std::string(name) + ".exe")
                              : fs::path(VELKORIN_PROBE_DIR) / std::string(name);
    return isExecutable(path.string()) ? path.string() : "";
}

std::string unavailableReason() {
    if (!testingWindows()) {
        return "";
    }
    if (!isExecutable(VELKORIN_WINE)) {
        return "wine64 is not installed (Debian package wine64); velkorin.exe cannot run here";
    }
    if (!isExecutable(VELKORIN_FAKE_SSH_EXE)) {
        return "the Windows fake ssh is not built (needs x86_64-w64-mingw32-g++-posix)";
    }
    if (!isExecutable(velkorinBinary())) {
        return velkorinBinary() + " is not built (cmake --workflow --preset windows)";
    }
    return "";
}

const std::string& forPlatform(const std::string& linuxText, const std::string& windowsText) {
    return testingWindows() ? windowsText : linuxText;
}

int interruptedExitStatus() {
    return testingWindows() ? WINDOWS_CTRL_C_STATUS : 128 + SIGINT;
}

}  // namespace velkorin::testing
