#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sstream>

#include "support/console_text.hpp"
#include "support/fake_control_plane.hpp"
#include "support/process_runner.hpp"
#include "support/sample_session.hpp"

// Replies that break off, never end or carry bad bytes, and a session file that cannot be
// written: each ends with one clear line, in bounded time, with the session file unchanged.
namespace velkorin::testing {
namespace {

namespace c = console;
using std::chrono::milliseconds;
using ::testing::HasSubstr;

class Faults : public ::testing::Test {
  protected:
    void SetUp() override { sandbox.writeSession(SESSION); }
    // TearDown also runs after a failed ASSERT has left the test body early, so the session is
    // still checked then.
    void TearDown() override { EXPECT_EQ(readFile(sandbox.sessionPath()), SESSION); }

    RunResult run(const std::string& server, std::vector<std::string> args) {
        // --server is an option of the root and is refused after a command's word, so it has to go
        // in front.
        args.insert(args.begin(), {"--server", server});
        RunOptions options = sandbox.options(std::move(args));
        // A deadline for a hung program, not a speed test: the 20 MB body takes seconds under the
        // sanitizers on a loaded machine.
        options.timeout = milliseconds(60000);
        RunResult r = runProgram(velkorinBinary(), options);
        EXPECT_FALSE(r.timedOut);
        // Failures of a command are reported on standard output; standard error stays empty even
        // when the exit status is 1.
        EXPECT_EQ(r.err, "");
        return r;
    }

    // Runs until the spinner shows, then interrupts: the process must end at once.
    RunResult interrupt(const std::string& server, std::vector<std::string> args,
                        const std::string& shown) {
        args.insert(args.begin(), {"--server", server});
        RunningProgram running(velkorinBinary(), sandbox.options(std::move(args), std::nullopt));
        EXPECT_TRUE(running.waitForOutput(shown, milliseconds(10000))) << running.out();
        running.signal(SIGINT);
        const auto start = std::chrono::steady_clock::now();
        // The wait is longer than the limit checked below, so an end after 2.5 seconds is reported
        // as slow and not as a hang.
        RunResult r = running.wait(milliseconds(3000));
        EXPECT_FALSE(r.timedOut);
        EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(2000));
        EXPECT_EQ(r.exitCode, interruptedExitStatus());
        return r;
    }

    Sandbox sandbox;
};

TEST_F(Faults, AReplyCutOffInTheMiddle) {
    // The header promises 60 bytes, but the body stops after 22, in the middle of a key, so 38 are
    // still owed when the reply breaks off.
    RawHttpServer server(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 60\r\n\r\n"
        "{\"username\":\"ann\",\"tok");
    RunResult r = run(server.url(), {"login", "-u", "ann", "-t", "t"});
    EXPECT_EQ(r.exitCode, 1);
    Rows rows = screenRows(r.out);
    ASSERT_EQ(rows.size(), 1u) << r.out;
    // A row built with an empty detail ends in closing sequences where the real row has its
    // message, so just the first 30 bytes are compared.
    EXPECT_THAT(rows[0], ::testing::StartsWith(c::fail("Contacting IAM server", "").substr(0, 30)));
    EXPECT_THAT(rows[0], HasSubstr("bytes remaining to read"));
}

TEST_F(Faults, AChunkedReplyThatNeverEndsYieldsToCtrlC) {
    // The one chunk is well formed and holds two bytes, but the zero-length chunk that ends a
    // chunked body never comes, so the client has to keep waiting.
    RawHttpServer server(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
        "2\r\n[{\r\n",
        RawHttpServer::Mode::AnswerAndHold);
    RunResult r = interrupt(server.url(), {"tunnel", "list"}, "Fetching tunnels...");
    // A check mark would mean that the unfinished reply had been taken for a success.
    EXPECT_EQ(r.out.find("\u2714"), std::string::npos);
}

TEST_F(Faults, AServerThatNeverAnswersYieldsToCtrlCAndTheHooksRun) {
    RawHttpServer server("", RawHttpServer::Mode::NeverAnswer);
    // Waiting for the text of the first beat makes the signal arrive while its request is still
    // unanswered.
    RunResult r = interrupt(server.url(), {"agent", "heartbeat", "--node-id", "n1", "--loop", "1"},
                            "Heartbeat #1...");
    EXPECT_THAT(r.out, ::testing::EndsWith(c::ok("Heartbeat stopped.") + EOL));
    // Nothing of the main thread follows the closing line.
    EXPECT_EQ(r.out.find("\u2718"), std::string::npos);
}

// Output into a pipe that nobody reads, against a server that never answers: the spinner has
// filled the pipe and waits in its write. Ctrl-C and SIGTERM still end the process at once.
TEST_F(Faults, ASignalEndsTheProgramWhileNobodyReadsItsOutput) {
    RawHttpServer server("", RawHttpServer::Mode::NeverAnswer);
    struct Case {
        std::vector<std::string> args;
        int signo;
        int exitCode;
    };
    std::vector<Case> cases = {
        {{"agent", "allocate"}, SIGINT, interruptedExitStatus()},
        {{"agent", "heartbeat", "--node-id", "n1", "--loop", "1"}, SIGINT, interruptedExitStatus()},
    };
    // Under wine SIGTERM ends the program without a console event.
    if (!testingWindows()) {
        // 143 is 128 plus 15, the number of SIGTERM.
        cases.push_back({{"agent", "allocate"}, SIGTERM, 143});
    }
    for (const Case& k : cases) {
        std::vector<std::string> args = {"--server", server.url()};
        args.insert(args.end(), k.args.begin(), k.args.end());
        RunningProgram running(velkorinBinary(), sandbox.options(args, std::nullopt));
        running.stallOutput();
        // The signal must not go out before the program is stuck in its write to descriptor 1;
        // sent earlier, it would test an ordinary interruption.
        ASSERT_TRUE(blockedInWrite(running.pid(), 1, milliseconds(10000))) << k.args[1];
        const auto start = std::chrono::steady_clock::now();
        running.signal(k.signo);
        RunResult r = running.wait(milliseconds(5000));
        EXPECT_FALSE(r.timedOut) << k.args[1];
        EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(2000)) << k.args[1];
        EXPECT_EQ(r.exitCode, k.exitCode) << k.args[1];
        EXPECT_EQ(r.err, "") << k.args[1];
        // The closing line of the heartbeat loop could not go out in time and was dropped.
        EXPECT_EQ(r.out.find("Heartbeat stopped."), std::string::npos) << k.args[1];
    }
}

TEST_F(Faults, ATwentyMegabyteBodyIsReadWhole) {
    FakeControlPlane server;
    // The status field carries the bulk, 20 * 1024 * 1024 = 20971520 bytes, and the last raw
    // string closes the value, the object and the array.
    server.on("GET", "/api/tunnels")
        .reply(200,
               R"([{"tunnelName":"big","keygen":"k","status":")" +
                   std::string(20 * 1024 * 1024, 'x') + R"("}])",
               "application/json");
    RunResult r = run(server.url(), {"tunnel", "list"});
    EXPECT_EQ(r.exitCode, 0);
    Rows rows = screenRows(r.out);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0], c::done("Fetching tunnels", "Done"));
    // Comparing sizes still shows a lost or cut-off part, and a failure prints two numbers instead
    // of two strings of twenty megabytes.
    EXPECT_EQ(rows[4].size(), c::kv("big/k", std::string(20 * 1024 * 1024, 'x') + "  ").size());
}

// The peak resident memory of the process so far, in bytes (VmHWM); 0 when it cannot be read.
std::size_t peakMemory(pid_t pid) {
    std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) {
            return std::stoull(line.substr(6)) * 1024;
        }
    }
    return 0;
}

// A reply that never ends is cut off at a bound far above any real reply, as a failure of that
// request; meanwhile the program's memory stays near the bound.
TEST_F(Faults, AReplyThatNeverEndsFailsAtTheBound) {
    FakeControlPlane server;
    server.on("GET", "/api/tunnels").endless();
    RunningProgram running(velkorinBinary(),
                           sandbox.options({"--server", server.url(), "tunnel", "list"}));
    // The bound of 64 MiB with room for the program itself and the sanitizer's own memory, far
    // below what a reader without a bound takes within a second; stopped there if it does.
    const std::size_t limit = std::size_t{256} << 20;
    std::size_t peak = 0;
    const auto deadline = std::chrono::steady_clock::now() + milliseconds(60000);
    while (!running.waitForOutput("\u2718", milliseconds(50)) && peak < limit &&
           std::chrono::steady_clock::now() < deadline) {
        peak = std::max(peak, peakMemory(running.pid()));
    }
    peak = std::max(peak, peakMemory(running.pid()));
    if (peak >= limit) {
        running.signal(SIGKILL);
    }
    RunResult r = running.wait(milliseconds(10000));
    EXPECT_LT(peak, limit) << (peak >> 20) << " MiB";
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(screenRows(r.out),
              (Rows{c::fail("Fetching tunnels", "The server's reply is larger than 64 MiB")}));
}

TEST_F(Faults, InvalidUtf8IsShownAsReplacementCharacters) {
    FakeControlPlane server;
    // Neither 0xff nor 0xfe can occur in UTF-8, so each becomes one replacement character.
    server.on("GET", "/api/tunnels").reply(500, "bad \xff\xfe bytes", "text/plain");
    RunResult failed = run(server.url(), {"tunnel", "list"});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(screenRows(failed.out),
              (Rows{c::fail("Fetching tunnels", "Server returned 500: bad \uFFFD\uFFFD bytes")}));

    // 0xc3 opens a two-byte sequence, but "(" cannot continue it: the lead byte alone is replaced
    // and the bracket stays. The bytes ed a0 80 would encode a surrogate, which UTF-8 forbids, and
    // give three replacement characters, one per byte.
    server.on("GET", "/api/tunnels/active")
        .reply(200, "[{\"tunnelName\":\"a\xc3(b\",\"keygen\":\"k\xed\xa0\x80\"}]",
               "application/json");
    RunResult shown = run(server.url(), {"tunnel", "active"});
    EXPECT_EQ(shown.exitCode, 0);
    Rows rows = screenRows(shown.out);
    ASSERT_EQ(rows.size(), 6u) << shown.out;
    EXPECT_EQ(rows[4], c::kv("a\uFFFD(b/k\uFFFD\uFFFD\uFFFD", ":  connected "));
}

TEST_F(Faults, ANonJsonBodyOnSuccessFailsWithTheReadersMessage) {
    FakeControlPlane server;
    // Both success codes, 200 and 201, must lead to the parser and its message, although the
    // content type already says the body is not JSON.
    server.on("GET", "/api/agents/allocate").reply(200, "<html>hello</html>", "text/html");
    server.on("POST", "/api/agents/register").reply(201, "not json", "text/plain");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"agent", "allocate"},
          std::vector<std::string>{"agent", "register", "--node-id", "n", "--host", "h"}}) {
        RunResult r = run(server.url(), args);
        EXPECT_EQ(r.exitCode, 1) << args[1];
        Rows rows = screenRows(r.out);
        ASSERT_EQ(rows.size(), 1u) << r.out;
        EXPECT_THAT(rows[0], HasSubstr("parse error")) << args[1];
        EXPECT_THAT(rows[0], ::testing::StartsWith(c::BOLD + c::RED + "\u2718"));
    }
}

TEST_F(Faults, AHeaderOnlyReply) {
    // With neither a length nor chunked coding, an HTTP body runs until the connection closes, so
    // this one is empty. It must count as an empty list, not as a parse error.
    RawHttpServer server("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n");
    RunResult r = run(server.url(), {"tunnel", "active"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(screenRows(r.out),
              (Rows{c::done("Fetching active tunnels", "Done"), c::info("No active tunnels.")}));
}

TEST_F(Faults, ASessionFileThatCannotBeWrittenLeavesTheOldOneWhole) {
    VELKORIN_LINUX_ONLY("the cut-off write comes from RLIMIT_FSIZE, which wine cannot pass on");
    FakeControlPlane server;
    // The padding alone is four times the limit set below. The other user name would show in
    // TearDown if the new session replaced the old one.
    server.on("POST", "/api/auth/login")
        .reply(200, R"({"username":"bob","pat":"p2","padding":")" + std::string(4096, 'x') + "\"}",
               "application/json");
    RunOptions options =
        sandbox.options({"--server", server.url(), "login", "-u", "bob", "-t", "t"});
    options.fileSizeLimit = 1024;  // the new file breaks off part-way
    RunResult r = runProgram(velkorinBinary(), options);
    EXPECT_EQ(r.exitCode, 1);
    Rows rows = screenRows(r.out);
    ASSERT_EQ(rows.size(), 2u) << r.out;
    EXPECT_EQ(rows[0], c::done("Contacting IAM server", "Authenticated"));
    // By default SIGXFSZ ends a process that writes past its limit; exit 1 with the system's error
    // text shows that the write failed as an ordinary error instead.
    EXPECT_EQ(rows[1], c::error(sandbox.sessionPath().string() + ": File too large"));
    std::vector<std::string> left;
    for (const auto& entry :
         std::filesystem::directory_iterator(sandbox.sessionPath().parent_path())) {
        left.push_back(entry.path().filename().string());
    }
    // The directory must hold the session file and nothing else, so a partly written file left
    // beside it would fail here.
    EXPECT_EQ(left, std::vector<std::string>{"session.json"});
}

}  // namespace
}  // namespace velkorin::testing
