#include <gtest/gtest.h>
#include <chrono>

#include "support/console_text.hpp"
#include "support/process_runner.hpp"

namespace velkorin::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The process ends while a spinner thread is drawing: through the exit hooks (then _exit) and by
// returning from main (then the static destructors). Neither may wait for the thread or crash.
TEST(SpinnerExit, AnimatingSpinnerDoesNotHoldOrBreakTheEnd) {
    const std::string probe = probeProgram("spinner_exit_probe");
    if (probe.empty()) {
        GTEST_SKIP() << "spinner_exit_probe is not built for this platform";
    }
    Sandbox sandbox;
    for (const char* mode : {"exit", "return"}) {
        RunOptions options = sandbox.options({mode}, std::nullopt);
        options.timeout = milliseconds(10000);
        const auto start = steady_clock::now();
        RunResult r = runProgram(probe, options);
        const auto elapsed =
            std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count();
        EXPECT_FALSE(r.timedOut) << mode;
        EXPECT_EQ(r.exitCode, 0) << mode;
        EXPECT_EQ(r.err, "") << mode;
        // 200 ms of animation and the start-up of a sanitized program; a wait for the thread
        // that never ends would run into the time-out.
        EXPECT_LT(elapsed, 3000) << mode;
        EXPECT_NE(r.out.find(console::GREY + "Animating..." + console::RESET + console::ERASE_EOL),
                  std::string::npos)
            << mode;
    }
}

}  // namespace
}  // namespace velkorin::testing
