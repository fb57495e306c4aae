// What the child processes of both systems refuse before anything is started.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "platform/system_error.hpp"

namespace velkorin::platform {
namespace {

using namespace std::string_literals;

// Arguments and environment entries end at the first NUL (on Windows a NUL in the environment
// block even begins another entry): text that holds one is refused, never passed on cut short.
TEST(ChildProcess, TextWithANulIsRefusedBeforeTheStart) {
    // No such program: a start that got past the check would fail another way.
    const std::string program = "velkorin-no-such-program";
    const std::string argumentRefused =
        "Cannot run program \"" + program + "\": an argument holds a NUL character";
    const std::string entryRefused =
        "Cannot run program \"" + program + "\": an environment entry holds a NUL character";
    struct Case {
        std::vector<std::string> arguments;
        std::map<std::string, std::string> entries;
        std::string message;
    };
    const Case cases[] = {
        {{program, "-N", "web-x@evil.example\0"s}, {}, argumentRefused},
        {{program, "\0"s}, {{"DISPLAY", ":0"}}, argumentRefused},
        {{program}, {{"SSH_TUNNEL_SECRET", "p\0tail"s}}, entryRefused},
        {{program}, {{"SSH_TUNNEL_SECRET\0PATH"s, "x"}}, entryRefused},
    };
    for (const Case& c : cases) {
        try {
            ChildProcess child(c.arguments, c.entries);
            ADD_FAILURE() << "started: " << c.message;
        } catch (const SystemError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

}  // namespace
}  // namespace velkorin::platform
