#include <gtest/gtest.h>
#include <csignal>

#include "support/process_runner.hpp"

namespace velkorin::testing {
namespace {

using std::chrono::milliseconds;

const std::string PROBE = EXIT_HOOK_PROBE;

RunOptions probe(const std::string& mode) {
    RunOptions options;
    options.args = {mode};
    options.timeout = milliseconds(5000);
    return options;
}

TEST(ExitHooks, RunOnceInOrderOnANormalEnd) {
    RunResult r = runProgram(PROBE, probe("normal"));
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, "hook one\nhook two\n");
}

TEST(ExitHooks, AFailingHookDoesNotStopTheOthers) {
    RunResult r = runProgram(PROBE, probe("throwing"));
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, "hook one\nhook two\n");
}

TEST(ExitHooks, RunOnTerminationSignals) {
    struct Case {
        int signo;
        int exitCode;
    };
    for (const Case& c : {Case{SIGINT, 130}, Case{SIGTERM, 143}, Case{SIGHUP, 129}}) {
        RunningProgram running(PROBE, probe("wait"));
        ASSERT_TRUE(running.waitForOutput("ready\n", milliseconds(5000)));
        running.signal(c.signo);
        RunResult r = running.wait(milliseconds(5000));
        EXPECT_FALSE(r.timedOut) << c.signo;
        EXPECT_EQ(r.exitCode, c.exitCode) << c.signo;
        EXPECT_EQ(r.out, "ready\nhook one\nhook two\n") << c.signo;
    }
}

TEST(ExitHooks, ASecondSignalDoesNotRunTheHooksAgain) {
    RunningProgram running(PROBE, probe("wait"));
    ASSERT_TRUE(running.waitForOutput("ready\n", milliseconds(5000)));
    running.signal(SIGINT);
    running.signal(SIGINT);
    RunResult r = running.wait(milliseconds(5000));
    EXPECT_EQ(r.exitCode, 130);
    EXPECT_EQ(r.out, "ready\nhook one\nhook two\n");
}

}  // namespace
}  // namespace velkorin::testing
