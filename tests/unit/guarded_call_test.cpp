/*
 * Runs guardedCall with steps that return or throw, and checks both its bool answer and what stays
 * on the screen. The guarded helper captures standard output around the call and turns it into
 * screen rows, so the tests compare the one final row and not the spinner's writing before it.
 * Whatever a step throws has to end as false and a failure row, without leaving guardedCall.
 */
#include <gtest/gtest.h>

#include "cli/failure.hpp"
#include "cli/guarded_call.hpp"
#include "support/capture.hpp"
#include "support/console_text.hpp"
#include "support/process_runner.hpp"

namespace velkorin {
namespace {

namespace c = testing::console;

struct Outcome {
    bool ok;
    std::vector<std::string> rows;
};

Outcome guarded(const std::string& label, const std::function<std::string()>& step) {
    bool ok = false;
    // captureStdout hands back the output, so the answer of the call comes out through the
    // captured ok.
    const std::string out = testing::captureStdout([&] { ok = guardedCall(label, step); });
    return {ok, testing::screenRows(out)};
}

TEST(GuardedCall, EndsTheSpinnerWithTheSuccessText) {
    Outcome o = guarded("Fetching tunnels", [] { return std::string("Done"); });
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.rows, std::vector<std::string>{c::done("Fetching tunnels", "Done")});
}

TEST(GuardedCall, AnyFailureEndsTheSpinnerWithItsMessage) {
    struct Case {
        std::function<std::string()> step;
        std::string detail;
    };
    // An exception's own text becomes the detail, even when it is empty. A thrown int carries no
    // text, and the row then shows "null".
    const Case cases[] = {
        {[]() -> std::string { throw Failure("Run `velkorin login` first."); },
         "Run `velkorin login` first."},
        {[]() -> std::string { throw std::runtime_error("disk"); }, "disk"},
        {[]() -> std::string { throw 7; }, "null"},
        {[]() -> std::string { throw Failure(""); }, ""},
    };
    for (const Case& k : cases) {
        Outcome o = guarded("Registering tunnel", k.step);
        EXPECT_FALSE(o.ok) << k.detail;
        EXPECT_EQ(o.rows, std::vector<std::string>{c::fail("Registering tunnel", k.detail)})
            << k.detail;
    }
}

}  // namespace
}  // namespace velkorin
