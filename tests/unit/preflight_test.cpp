/*
 * Checks how the local port check treats a port below 0 or above 65535: it throws a Failure that
 * names the port, and the console row it was drawing is left cleared.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cli/failure.hpp"
#include "cli/preflight.hpp"
#include "support/capture.hpp"
#include "support/console_text.hpp"

namespace velkorin {
namespace {

namespace c = testing::console;
using Preflight = VelkorinCli::Preflight;
using Rows = std::vector<std::string>;

TEST(IsPortOpen, APortOutsideTheRangeFails) {
    // The last value is the smallest 32-bit integer, written as a subtraction because 2147483648
    // does not fit an int.
    const std::int32_t ports[] = {65536, -1, 2147483647, -2147483647 - 1};
    for (const std::int32_t port : ports) {
        std::string message = "<no failure>";
        try {
            Preflight::isPortOpen(port);
        } catch (const Failure& failure) {
            message = failure.what();
        }
        EXPECT_EQ(message, "port out of range:" + std::to_string(port));
    }
    // The highest port in range. Whether something listens on it does not matter here, so the
    // result is ignored.
    EXPECT_NO_THROW(Preflight::isPortOpen(65535));
}

TEST(CheckLocalPort, APortOutOfRangeLeavesTheRowEmptyForTheErrorLine) {
    std::string message;
    const std::string out = testing::captureStdout([&] {
        try {
            Preflight::checkLocalPort(65536);
        } catch (const Failure& failure) {
            message = failure.what();
        }
    });
    EXPECT_EQ(message, "port out of range:65536");
    // Whatever frames were drawn, the row ends cleared, with the cursor at its start.
    const std::string cleared = "\r" + c::ERASE_EOL;
    // Without this check a shorter output would make the subtraction below wrap around and substr
    // throw.
    ASSERT_GE(out.size(), cleared.size());
    EXPECT_EQ(out.substr(out.size() - cleared.size()), cleared) << out;
    EXPECT_EQ(testing::screenRows(out), Rows{c::ERASE_EOL});
}

}  // namespace
}  // namespace velkorin
