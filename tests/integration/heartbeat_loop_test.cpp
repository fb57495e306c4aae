#include <sys/types.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/console_text.hpp"
#include "support/fake_control_plane.hpp"
#include "support/process_runner.hpp"
#include "support/sample_session.hpp"

namespace velkorin::testing {
namespace {

namespace c = console;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

const std::string BEAT_PATH = "/api/agents/edge-01/heartbeat";
const std::string INFO = c::info("Heartbeat for node edge-01 every 1s. Ctrl-C to stop.");
const std::string STOPPED = c::ok("Heartbeat stopped.");

std::string beatOk(int n) {
    return c::done("Heartbeat #" + std::to_string(n), "OK");
}

std::string beatFailed(int n, const std::string& detail) {
    return c::fail("Heartbeat #" + std::to_string(n), detail);
}

// The final row of a beat as it reaches the pipe, so a test can wait for it.
std::string finalLine(const std::string& row) {
    return "\r" + row + EOL;
}

std::size_t entriesIn(const std::filesystem::path& dir) {
    std::error_code error;
    std::size_t count = 0;
    for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end;
         it.increment(error)) {
        ++count;
    }
    return count;
}

class HeartbeatLoop : public ::testing::Test {
  protected:
    void SetUp() override {
        sandbox.writeHomeEnv("VELKORIN_SERVER_URL=" + server.url() + "\n");
        sandbox.writeSession(SESSION);
    }

    std::unique_ptr<RunningProgram> startLoop() {
        RunOptions options = sandbox.options(
            {"agent", "heartbeat", "--node-id", "edge-01", "--loop", "1"}, std::nullopt);
        return std::make_unique<RunningProgram>(velkorinBinary(), options);
    }

    // Ctrl-C during a pause: the closing line on a row of its own, the exit status of an
    // interrupted run (130 on Linux), process gone.
    void interrupt(RunningProgram& program, const Rows& beats) {
        const pid_t pid = program.pid();
        program.signal(SIGINT);
        RunResult r = program.wait(milliseconds(5000));
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, interruptedExitStatus());
        Rows expected{INFO};
        expected.insert(expected.end(), beats.begin(), beats.end());
        expected.push_back(STOPPED);
        EXPECT_EQ(screenRows(r.out), expected) << r.out;
        EXPECT_EQ(r.err, "");
        errno = 0;
        EXPECT_EQ(::kill(pid, 0), -1);
        EXPECT_EQ(errno, ESRCH);
    }

    FakeControlPlane server;
    Sandbox sandbox;
};

TEST_F(HeartbeatLoop, BeatsAfterAPauseGoOnAfterAFailureAndStopOnInterrupt) {
    server.on("POST", BEAT_PATH).reply(204);
    auto program = startLoop();
    ASSERT_TRUE(server.waitForRequests(1, milliseconds(10000)));
    // From the second beat on the node is refused, with an empty body.
    server.on("POST", BEAT_PATH).reply(500);
    ASSERT_TRUE(program->waitForOutput(finalLine(beatFailed(2, "Server returned 500: ")),
                                       milliseconds(10000)))
        << program->out();
    ASSERT_EQ(server.requestCount(), 2u);

    const std::vector<RecordedRequest> requests = server.requests();
    for (const RecordedRequest& request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, BEAT_PATH);
        EXPECT_EQ(request.header("Authorization"), ANN_P1);
    }
    // The pause of one second begins once the first beat has its reply; the second beat's
    // request follows it after little more than the pause.
    const auto gap =
        std::chrono::duration_cast<milliseconds>(requests[1].receivedAt - requests[0].receivedAt);
    EXPECT_GE(gap.count(), 1000);
    EXPECT_LE(gap.count(), 1800);

    interrupt(*program, {beatOk(1), beatFailed(2, "Server returned 500: ")});
}

TEST_F(HeartbeatLoop, EveryBeatReadsTheSessionAgain) {
    server.on("POST", BEAT_PATH).reply(204);
    auto program = startLoop();
    ASSERT_TRUE(program->waitForOutput(finalLine(beatOk(1)), milliseconds(10000)));
    std::filesystem::remove(sandbox.sessionPath());
    const std::string loggedOut = beatFailed(2, "Run `velkorin login` first.");
    ASSERT_TRUE(program->waitForOutput(finalLine(loggedOut), milliseconds(10000)))
        << program->out();
    sandbox.writeSession(SESSION);
    ASSERT_TRUE(program->waitForOutput(finalLine(beatOk(3)), milliseconds(10000)))
        << program->out();
    // The beat without a session sent nothing.
    EXPECT_EQ(server.requestCount(), 2u);
    interrupt(*program, {beatOk(1), loggedOut, beatOk(3)});
}

TEST_F(HeartbeatLoop, TheLargestLoopValueGivesItsFullPause) {
    // 2147483647 s in milliseconds does not fit 32 bits; wrapped, the pause would be negative
    // and the beats would follow each other at once.
    server.on("POST", BEAT_PATH).reply(204);
    RunningProgram program(velkorinBinary(), sandbox.options({"agent", "heartbeat", "--node-id",
                                                              "edge-01", "--loop", "2147483647"},
                                                             std::nullopt));
    ASSERT_TRUE(program.waitForOutput(finalLine(beatOk(1)), milliseconds(10000))) << program.out();
    EXPECT_FALSE(server.waitForRequests(2, milliseconds(1500)));
    program.signal(SIGINT);
    RunResult r = program.wait(milliseconds(5000));
    EXPECT_EQ(r.exitCode, interruptedExitStatus());
    EXPECT_EQ(screenRows(r.out),
              (Rows{c::info("Heartbeat for node edge-01 every 2147483647s. Ctrl-C to stop."),
                    beatOk(1), STOPPED}));
}

TEST_F(HeartbeatLoop, ALongLoopKeepsItsThreadsAndFilesSteady) {
    server.on("POST", BEAT_PATH).reply(204);
    auto program = startLoop();
    const std::filesystem::path proc = "/proc/" + std::to_string(program->pid());
    if (!std::filesystem::exists(proc / "task")) {
        GTEST_SKIP() << "no /proc to count the threads and files of a process";
    }
    struct Counts {
        std::size_t threads;
        std::size_t files;
    };
    // Sampled in the pause after the beat's final line; the least of a few samples, so that a
    // spinner thread still on its way out is not counted.
    const auto countsAfterBeat = [&](int n) -> Counts {
        EXPECT_TRUE(program->waitForOutput(finalLine(beatOk(n)), milliseconds(10000)))
            << program->out();
        Counts least{SIZE_MAX, SIZE_MAX};
        const auto until = Clock::now() + milliseconds(400);
        while (Clock::now() < until) {
            least.threads = std::min(least.threads, entriesIn(proc / "task"));
            least.files = std::min(least.files, entriesIn(proc / "fd"));
            std::this_thread::sleep_for(milliseconds(40));
        }
        return least;
    };
    const Counts early = countsAfterBeat(2);
    const Counts late = countsAfterBeat(8);
    EXPECT_LE(late.threads, early.threads);
    EXPECT_LE(late.files, early.files);
    EXPECT_EQ(server.requestCount(), 8u);

    Rows beats;
    for (int n = 1; n <= 8; ++n) {
        beats.push_back(beatOk(n));
    }
    interrupt(*program, beats);
}

}  // namespace
}  // namespace velkorin::testing
