#include <gtest/gtest.h>
#include <csignal>
#include <vector>

#include "support/process_runner.hpp"

namespace velkorin::testing {
namespace {

using std::chrono::milliseconds;

class ExitHooks : public ::testing::Test {
  protected:
    void SetUp() override {
        if (PROBE.empty()) {
            GTEST_SKIP() << "exit_hook_probe is not built for this platform";
        }
    }

    RunOptions probe(const std::string& mode) const {
        RunOptions options = sandbox.options({mode}, std::nullopt);
        options.timeout = milliseconds(5000);
        return options;
    }

    const std::string PROBE = probeProgram("exit_hook_probe");
    Sandbox sandbox;
};

TEST_F(ExitHooks, RunOnceInOrderOnANormalEnd) {
    RunResult r = runProgram(PROBE, probe("normal"));
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, "hook one\nhook two\n");
}

TEST_F(ExitHooks, AFailingHookDoesNotStopTheOthers) {
    RunResult r = runProgram(PROBE, probe("throwing"));
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, "hook one\nhook two\n");
}

TEST_F(ExitHooks, RunOnTerminationSignals) {
    struct Case {
        int signo;
        int exitCode;
    };
    std::vector<Case> cases{{SIGINT, interruptedExitStatus()}};
    // Under wine only Ctrl-C becomes a console event; SIGTERM and SIGHUP end wine without one.
    if (!testingWindows()) {
        cases.insert(cases.end(), {{SIGTERM, 143}, {SIGHUP, 129}});
    }
    for (const Case& c : cases) {
        RunningProgram running(PROBE, probe("wait"));
        ASSERT_TRUE(running.waitForOutput("ready\n", milliseconds(5000)));
        running.signal(c.signo);
        RunResult r = running.wait(milliseconds(5000));
        EXPECT_FALSE(r.timedOut) << c.signo;
        EXPECT_EQ(r.exitCode, c.exitCode) << c.signo;
        EXPECT_EQ(r.out, "ready\nhook one\nhook two\n") << c.signo;
    }
}

TEST_F(ExitHooks, ASecondSignalDoesNotRunTheHooksAgain) {
    RunningProgram running(PROBE, probe("wait"));
    ASSERT_TRUE(running.waitForOutput("ready\n", milliseconds(5000)));
    running.signal(SIGINT);
    running.signal(SIGINT);
    RunResult r = running.wait(milliseconds(5000));
    EXPECT_EQ(r.exitCode, interruptedExitStatus());
    EXPECT_EQ(r.out, "ready\nhook one\nhook two\n");
}

}  // namespace
}  // namespace velkorin::testing
