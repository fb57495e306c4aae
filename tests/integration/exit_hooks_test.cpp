#include <gtest/gtest.h>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/process_runner.hpp"
#include "support/tmux_pane.hpp"

namespace velkorin::testing {
namespace {

using Clock = std::chrono::steady_clock;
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

// Every signal that would end the process, and that no fault of its own raises, runs the hooks.
TEST_F(ExitHooks, RunOnTerminationSignals) {
    struct Case {
        int signo;
        int exitCode;
    };
    std::vector<Case> cases{{SIGINT, interruptedExitStatus()}};
    // Under wine only Ctrl-C becomes a console event; the other signals end wine without one.
    if (!testingWindows()) {
        cases.insert(cases.end(), {{SIGTERM, 143},
                                   {SIGHUP, 129},
                                   {SIGQUIT, 131},
                                   {SIGUSR1, 138},
                                   {SIGUSR2, 140},
                                   {SIGALRM, 142},
                                   {SIGPWR, 158},
                                   {SIGRTMIN + 1, 128 + SIGRTMIN + 1}});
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

// As under nohup, or in the background of a script: what the caller ignored stays ignored. The
// signal goes first, then SIGTERM; had the first been taken, its own exit code would show.
TEST_F(ExitHooks, ASignalIgnoredAtTheStartStaysIgnored) {
    VELKORIN_LINUX_ONLY("signal dispositions inherited from the caller are a POSIX matter");
    for (int signo : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1}) {
        RunOptions options = probe("wait");
        options.ignoredSignals = {signo};
        RunningProgram running(PROBE, options);
        ASSERT_TRUE(running.waitForOutput("ready\n", milliseconds(5000)));
        running.signal(signo);
        running.signal(SIGTERM);
        RunResult r = running.wait(milliseconds(5000));
        EXPECT_FALSE(r.timedOut) << signo;
        EXPECT_EQ(r.exitCode, 143) << signo;
        EXPECT_EQ(r.out, "ready\nhook one\nhook two\n") << signo;
    }
}

// Another thread is stuck in a write to an output that nobody reads: the process still ends at
// once, on a signal or at its normal end, with its own exit code; the hooks' lines, which could
// not go out, are dropped.
TEST_F(ExitHooks, AWriterStuckOnTheOutputDoesNotHoldTheEnd) {
    struct Case {
        int signo;  // 0: the normal end, when stdin closes
        int exitCode;
    };
    std::vector<Case> cases{{SIGINT, interruptedExitStatus()}, {0, 3}};
    // Under wine SIGTERM ends the process without a console event.
    if (!testingWindows()) {
        cases.push_back({SIGTERM, 143});
    }
    for (const Case& c : cases) {
        RunOptions options = probe("writer");
        options.input = std::nullopt;
        RunningProgram running(PROBE, options);
        ASSERT_TRUE(running.waitForOutput("ready\n", milliseconds(5000)));
        running.stallOutput();
        ASSERT_TRUE(blockedInWrite(running.pid(), 1, milliseconds(5000)));
        const auto start = Clock::now();
        if (c.signo != 0) {
            running.signal(c.signo);
        } else {
            running.closeInput();
        }
        RunResult r = running.wait(milliseconds(5000));
        EXPECT_FALSE(r.timedOut) << c.signo;
        EXPECT_LT(Clock::now() - start, milliseconds(1500)) << c.signo;
        EXPECT_EQ(r.exitCode, c.exitCode) << c.signo;
        EXPECT_EQ(r.out.find("hook"), std::string::npos) << c.signo;
    }
}

// A hook that never returns holds the process no longer than the deadline of the hooks.
TEST_F(ExitHooks, AHookThatNeverReturnsDoesNotHoldTheEnd) {
    RunningProgram running(PROBE, probe("stuck"));
    ASSERT_TRUE(running.waitForOutput("ready\n", milliseconds(5000)));
    const auto start = Clock::now();
    running.signal(SIGINT);
    RunResult r = running.wait(milliseconds(8000));
    const auto elapsed = Clock::now() - start;
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, interruptedExitStatus());
    EXPECT_EQ(r.out, "ready\nhook one\nhook two\n");
    EXPECT_GE(elapsed, milliseconds(1900));
    EXPECT_LT(elapsed, milliseconds(4000));
}

// On a terminal, interrupted at a prompt that reads a secret: the hook that never returns holds
// the end until the deadline, and still the terminal is given back as it was, echo included.
TEST_F(ExitHooks, TheTerminalIsGivenBackAlsoWhenTheHooksRunPastTheirDeadline) {
    const std::optional<std::string> tmux = findOnPath("tmux");
    if (!tmux) {
        GTEST_SKIP() << "tmux is not installed; the terminal's settings need a real terminal";
    }
    const std::filesystem::path dir = sandbox.cwd().path();
    const auto file = [&](const char* name) { return shellQuoted((dir / name).string()); };
    const std::string finished = "<<finished>>";
    // The trap keeps the shell itself alive through the Ctrl-C.
    std::string script;
    for (const std::string& line : {
             std::string("trap : INT"),
             "stty -a > " + file("stty.before"),
             sandbox.shellCommand(PROBE, {"stuck-at-prompt"}),
             "echo $? > " + file("exit"),
             "stty -a > " + file("stty.after"),
             "echo '" + finished + "'",
             std::string("sleep 60"),
         }) {
        script += line + "\n";
    }
    TmuxPane pane(*tmux, dir, script);
    ASSERT_TRUE(pane.started()) << pane.startError();
    ASSERT_TRUE(pane.waitFor("Secret: ")) << pane.screen();
    pane.press("C-c");
    ASSERT_TRUE(pane.waitFor(finished)) << pane.screen();
    EXPECT_EQ(readFile(dir / "exit"), std::to_string(interruptedExitStatus()) + "\n");
    EXPECT_EQ(readFile(dir / "stty.after"), readFile(dir / "stty.before"));
}

}  // namespace
}  // namespace velkorin::testing
