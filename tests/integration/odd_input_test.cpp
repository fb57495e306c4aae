#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/console_text.hpp"
#include "support/fake_control_plane.hpp"
#include "support/fake_ssh.hpp"
#include "support/local_listener.hpp"
#include "support/process_runner.hpp"
#include "support/sample_session.hpp"
#include "term/utf8.hpp"

// Outside input of a hostile or odd shape: documents nested without end, a settings file of very
// many keys, settings and session paths that are no regular file, bytes that are not UTF-8.
// Every run ends within a bound, with one clear line, and leaves the session file as it was.
namespace velkorin::testing {
namespace {

namespace c = console;
namespace fs = std::filesystem;
using std::chrono::milliseconds;
using ::testing::HasSubstr;

const std::string TOO_DEEP = "JSON nested more than 512 levels deep";
const std::string VERSION = lineEnds("velkorin-cli 1.0.0\n");

std::string nestedArrays(std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

std::string nestedObjects(std::size_t levels) {
    std::string out;
    for (std::size_t i = 0; i < levels; ++i) {
        out += R"({"a":)";
    }
    return out + "1" + std::string(levels, '}');
}

RunResult runIn(const Sandbox& sandbox, std::vector<std::string> args,
                milliseconds timeout = milliseconds(10000)) {
    RunOptions options = sandbox.options(std::move(args));
    options.timeout = timeout;
    RunResult r = runProgram(velkorinBinary(), options);
    EXPECT_FALSE(r.timedOut) << r.out;
    return r;
}

// The last row that status prints.
std::string serverRow(const std::string& url) {
    return c::kv("Server", url) + EOL;
}

class OddInput : public ::testing::Test {
  protected:
    RunResult run(std::vector<std::string> args) { return runIn(sandbox, std::move(args)); }
    RunResult runWithServer(std::vector<std::string> args) {
        args.insert(args.begin(), {"--server", server.url()});
        return run(std::move(args));
    }

    FakeControlPlane server;
    Sandbox sandbox;
};

TEST_F(OddInput, ADeepSessionFileFailsWithOneLineAndStays) {
    for (const std::string& file : {nestedArrays(100000), nestedObjects(100000)}) {
        sandbox.writeSession(file);
        RunResult status = run({"status"});
        EXPECT_EQ(status.exitCode, 1);
        EXPECT_EQ(status.out, c::error(TOO_DEEP) + EOL);
        EXPECT_EQ(status.err, "");

        RunResult list = runWithServer({"tunnel", "list"});
        EXPECT_EQ(list.exitCode, 1);
        EXPECT_EQ(screenRows(list.out), (Rows{c::fail("Fetching tunnels", TOO_DEEP)}));
        EXPECT_EQ(server.requestCount(), 0u);
        EXPECT_TRUE(readFile(sandbox.sessionPath()) == file);
    }
}

TEST_F(OddInput, ADeepReplyFailsInTheGuardAndTheSessionStays) {
    sandbox.writeSession(SESSION);
    // About 50 KB: a few levels past the bound would do, but this is what broke the stack.
    server.on("POST", "/api/auth/login")
        .reply(200, R"({"username":"bob","pat":"p2","x":)" + nestedArrays(25000) + "}",
               "application/json");
    server.on("GET", "/api/tunnels").reply(200, nestedObjects(25000), "application/json");

    RunResult login = runWithServer({"login", "-u", "bob", "-t", "t"});
    EXPECT_EQ(login.exitCode, 1);
    EXPECT_EQ(screenRows(login.out), (Rows{c::fail("Contacting IAM server", TOO_DEEP)}));
    RunResult list = runWithServer({"tunnel", "list"});
    EXPECT_EQ(list.exitCode, 1);
    EXPECT_EQ(screenRows(list.out), (Rows{c::fail("Fetching tunnels", TOO_DEEP)}));
    EXPECT_EQ(readFile(sandbox.sessionPath()), SESSION);
}

TEST_F(OddInput, NestingUpToTheBoundIsStoredAndReadBack) {
    const std::string deepest = nestedArrays(511);  // 512 levels with the reply's own object
    server.on("POST", "/api/auth/login")
        .reply(200, R"({"username":"bob","pat":"p2","x":)" + deepest + "}", "application/json");
    RunResult login = runWithServer({"login", "-u", "bob", "-t", "t"});
    EXPECT_EQ(login.exitCode, 0) << login.out;
    RunResult status = run({"status"});
    EXPECT_EQ(status.exitCode, 0) << status.out;
    EXPECT_THAT(status.out, HasSubstr(c::kv("User", "bob")));
}

// Each command that reads the session reads the whole file: one that holds a large log-in reply
// is read in time linear in its size, however the reply is made (read in quadratic time, the
// 1.2 MB of empty objects took 44 s a read and a tunnel open reads the session twice).
TEST_F(OddInput, ALargeSessionIsReadInLinearTime) {
    std::string manyObjects = "[{}";
    for (int i = 1; i < 400000; ++i) {
        manyObjects += ",{}";
    }
    manyObjects += "]";
    std::string manyMembers = "{";
    for (int i = 0; i < 50000; ++i) {
        manyMembers += (i == 0 ? "\"k" : ",\"k") + std::to_string(i) + "\":0";
    }
    manyMembers += "}";

    LocalListener service;
    FakeSsh ssh;
    ssh.plan({FakeSsh::exitAfter(0, milliseconds(10)), FakeSsh::exitAfter(0, milliseconds(10))});
    sandbox.prependPath(ssh.binDir());
    sandbox.writeHomeEnv("VELKORIN_SERVER_URL=" + server.url() + "\nVELKORIN_SSH_HOST=127.0.0.1\n");
    server.on("POST", "/api/agents/n1/heartbeat").reply(204);
    server.on("POST", "/api/tunnels/generate").reply(200, R"({"keygen":"k1"})", "application/json");
    const std::vector<std::string> commands[] = {
        {"status"},
        {"agent", "heartbeat", "--node-id", "n1"},
        {"tunnel", "open", "-t", "web", "-p", std::to_string(service.port()), "--no-reconnect"},
    };
    for (const std::string* reply : {&manyObjects, &manyMembers}) {
        sandbox.writeSession(R"({"username":"ann","pat":"p1","x":)" + *reply + "}");
        for (const std::vector<std::string>& args : commands) {
            const auto start = std::chrono::steady_clock::now();
            RunResult r = runIn(sandbox, args, milliseconds(30000));
            // A bound for a loaded machine and the slower builds; a linear read takes a fraction.
            EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(8000))
                << args[0] << " " << reply->size();
            EXPECT_EQ(r.exitCode, 0) << args[0] << " " << r.out.substr(0, 200);
        }
    }
}

TEST(OddSettings, AHundredThousandKeysAreReadInLinearTime) {
    Sandbox sandbox;
    std::string env;
    for (int i = 0; i < 100000; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "K%05d=v%05d\n", i, i);
        env += line;
    }
    env += "VELKORIN_SERVER_URL=http://last.example\n";  // the last key is found as well
    sandbox.writeHomeEnv(env);
    sandbox.writeSession("{}");

    // Read in quadratic time the file took about 20 s; read in linear time, well under one.
    const auto start = std::chrono::steady_clock::now();
    RunResult version = runIn(sandbox, {"--version"}, milliseconds(30000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(8000));
    EXPECT_EQ(version.out, VERSION);
    RunResult status = runIn(sandbox, {"status"}, milliseconds(30000));
    EXPECT_THAT(status.out, ::testing::EndsWith(serverRow("http://last.example")));
}

// What may stand at a path instead of a regular file; each is made at the given path.
struct OddPath {
    const char* what;
    std::function<void(const fs::path&)> make;
};

const OddPath ODD_PATHS[] = {
    {"a FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
    {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
    {"a directory", [](const fs::path& p) { fs::create_directory(p); }},
};

TEST(OddSettings, AHomeSettingsPathThatIsNoRegularFileFallsThroughToTheWorkingDirectory) {
    for (const OddPath& odd : ODD_PATHS) {
        Sandbox sandbox;
        fs::create_directories(sandbox.home().path() / ".velkorin");
        odd.make(sandbox.home().path() / ".velkorin" / ".env");
        writeFile(sandbox.cwd().path() / ".env", "VELKORIN_SERVER_URL=http://cwd.example\n");
        sandbox.writeSession("{}");

        RunResult version = runIn(sandbox, {"--version"});
        EXPECT_EQ(version.out, VERSION) << odd.what;
        RunResult status = runIn(sandbox, {"status"});
        EXPECT_EQ(status.exitCode, 0) << odd.what;
        EXPECT_THAT(status.out, ::testing::EndsWith(serverRow("http://cwd.example"))) << odd.what;
    }
}

TEST(OddSessions, ASessionPathThatIsNoRegularFileFailsAtOnce) {
    struct Case {
        const OddPath& odd;
        std::string reason;
    };
    std::vector<Case> cases = {{ODD_PATHS[2], "Is a directory"}};
    // A FIFO and a device are Linux files; wine shows them to a Windows program as nothing.
    if (!testingWindows()) {
        cases.push_back({ODD_PATHS[0], "Not a regular file"});
        cases.push_back({ODD_PATHS[1], "Not a regular file"});
    }
    for (const Case& k : cases) {
        Sandbox sandbox;
        FakeControlPlane server;
        fs::create_directories(sandbox.sessionPath().parent_path());
        k.odd.make(sandbox.sessionPath());
        const std::string message = sandbox.shownPath(sandbox.sessionPath()) + ": " + k.reason;

        RunResult status = runIn(sandbox, {"status"});
        EXPECT_EQ(status.exitCode, 1) << k.odd.what;
        EXPECT_EQ(status.out, c::error(message) + EOL) << k.odd.what;
        RunResult list = runIn(sandbox, {"--server", server.url(), "tunnel", "list"});
        EXPECT_EQ(list.exitCode, 1) << k.odd.what;
        EXPECT_EQ(screenRows(list.out), (Rows{c::fail("Fetching tunnels", message)})) << k.odd.what;
        EXPECT_EQ(server.requestCount(), 0u);
    }
}

TEST_F(OddInput, ArgumentsThatAreNotUtf8BecomeText) {
    RunResult parse = run({"bad\xff"});
    EXPECT_EQ(parse.exitCode, 2);
    EXPECT_EQ(parse.out, "");
    EXPECT_THAT(parse.err, ::testing::StartsWith(c::BOLD + c::RED +
                                                 "The following argument was not expected: "
                                                 "bad\uFFFD" +
                                                 c::RESET + EOL));
    EXPECT_TRUE(utf8::isValid(parse.err));

    // One node id reaches the server in one form, whichever request carries it.
    sandbox.writeSession(SESSION);
    server.on("POST", "/api/agents/a%EF%BF%BDb/heartbeat").reply(204);
    server.on("POST", "/api/agents/register").reply(201, "{}", "application/json");
    RunResult beat = runWithServer({"agent", "heartbeat", "--node-id",
                                    "a\xff"
                                    "b"});
    EXPECT_EQ(beat.exitCode, 0) << beat.out;
    EXPECT_EQ(screenRows(beat.out), (Rows{c::done("Sending heartbeat", "OK  node a\uFFFDb")}));
    RunResult registered = runWithServer({"agent", "register", "--node-id",
                                          "a\xff"
                                          "b",
                                          "--host", "h"});
    EXPECT_EQ(registered.exitCode, 0) << registered.out;
    EXPECT_TRUE(utf8::isValid(registered.out));
    const std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/api/agents/a%EF%BF%BDb/heartbeat");
    EXPECT_EQ(requests[1].body, R"({"nodeId":"a)"
                                "\uFFFD"
                                R"(b","host":"h","port":8080})");
}

TEST_F(OddInput, MessagesAreUtf8WhateverBytesTheyQuote) {
    // The JSON reader quotes the byte it stopped at: here the first of a two-byte sequence.
    const std::string file = "{\"username\":\"\xC2\"}";
    sandbox.writeSession(file);
    RunResult reader = run({"status"});
    EXPECT_EQ(reader.exitCode, 1);
    EXPECT_TRUE(utf8::isValid(reader.out)) << reader.out;
    EXPECT_THAT(reader.out, HasSubstr("last read: '\"\uFFFD\"'"));
    EXPECT_EQ(readFile(sandbox.sessionPath()), file);

    // A system message quotes a path, which may hold any byte; a Windows path is UTF-16 text.
    if (testingWindows()) {
        return;
    }
    const fs::path home = sandbox.home().path() / "h\xff";
    fs::create_directories(home / ".velkorin" / "session.json");
    sandbox.setEnv("HOME", home.string());
    RunResult system = run({"status"});
    EXPECT_EQ(system.exitCode, 1);
    EXPECT_EQ(
        system.out,
        c::error(sandbox.home().str() + "/h\uFFFD/.velkorin/session.json: Is a directory") + "\n");
}

}  // namespace
}  // namespace velkorin::testing
