/*
 * Checks how an exception that ends a command becomes an exit code and one printed line. Each test
 * passes a thrown value to handle, which wraps it in an exception_ptr, calls the handler and
 * captures standard output meanwhile. The result is compared with errorLine, which builds its text
 * with the same console styling helper for every case.
 */
#include <gtest/gtest.h>

#include "cli/failure.hpp"
#include "cli/velkorin_cli.hpp"
#include "support/capture.hpp"
#include "support/console_text.hpp"

namespace velkorin {
namespace {

std::string errorLine(const std::string& text) {
    return testing::console::error(text) + testing::EOL;
}

template <typename Thrown>
std::pair<int, std::string> handle(Thrown thrown) {
    // Differs from the expected 1, so a code that was never assigned fails the test.
    int code = -1;
    std::string out = testing::captureStdout(
        [&] { code = VelkorinCli::handleExecutionException(std::make_exception_ptr(thrown)); });
    return {code, out};
}

TEST(ExecutionErrorHandler, MapsTheFailureMessage) {
    struct Case {
        std::string message;
        std::string printed;
    };
    // The login hint is matched with its last word and wins over the expiry text: the second
    // message lacks "first" and gives the expiry line, the fourth has both phrases and gives the
    // login line.
    const Case cases[] = {
        {"Run `velkorin login` first.", "No active session. Run: velkorin login"},
        {"Session expired. Run `velkorin login`.", "Session expired. Run: velkorin login"},
        {"a Session expired somewhere", "Session expired. Run: velkorin login"},
        {"Session expired and Run `velkorin login` first",
         "No active session. Run: velkorin login"},
        {"session expired", "session expired"},  // the tests are case-sensitive
        {"Run velkorin login first", "Run velkorin login first"},
        {"port out of range:70000", "port out of range:70000"},
        {"", ""},
        {"Error", "Error"},
        {"bad \xC2 byte", "bad \uFFFD byte"},  // every message goes out as UTF-8
    };
    for (const Case& c : cases) {
        auto [code, out] = handle(Failure(c.message));
        EXPECT_EQ(code, 1) << c.message;
        EXPECT_EQ(out, errorLine(c.printed)) << c.message;
    }
}

TEST(ExecutionErrorHandler, AFailureWithoutMessageShowsError) {
    auto [code, out] = handle(42);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(out, errorLine("Error"));
}

TEST(ExecutionErrorHandler, LibraryFailuresShowTheirText) {
    auto [code, out] = handle(std::runtime_error("disk full"));
    EXPECT_EQ(code, 1);
    EXPECT_EQ(out, errorLine("disk full"));
}

}  // namespace
}  // namespace velkorin
