#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "support/console_text.hpp"
#include "support/fake_control_plane.hpp"
#include "support/fake_ssh.hpp"
#include "support/local_listener.hpp"
#include "support/process_runner.hpp"

// tunnel open and tunnel connect up to and through the supervisor, with a fake ssh.
namespace velkorin::testing {
namespace {

namespace c = console;
using std::chrono::milliseconds;
using Rows = std::vector<std::string>;

Rows concat(Rows a, const Rows& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class TunnelRun : public ::testing::Test {
  protected:
    void SetUp() override {
        sandbox.prependPath(ssh.binDir());
        sandbox.writeHomeEnv("VELKORIN_SERVER_URL=" + server.url() +
                             "\nVELKORIN_SSH_HOST=127.0.0.1\nVELKORIN_SSH_PORT=2200\n");
        ssh.plan({FakeSsh::exitAfter(3, milliseconds(50))});
    }

    std::string port() const { return std::to_string(service.port()); }
    std::string checked() const {
        return c::done("Checking local port " + port(), "localhost:" + port() + " is reachable");
    }
    bool askpassScriptLeft() const {
        for (const auto& entry : std::filesystem::directory_iterator(sandbox.cwd().path())) {
            if (entry.path().filename().string().starts_with("velkorin-askpass-")) {
                return true;
            }
        }
        return false;
    }
    std::size_t requestsWith(const std::string& method) const {
        std::size_t count = 0;
        for (const RecordedRequest& r : server.requests()) {
            count += r.method == method;
        }
        return count;
    }

    LocalListener service;
    FakeControlPlane server;
    FakeSsh ssh;
    Sandbox sandbox;
};

TEST_F(TunnelRun, ConnectShowsTheTunnelAndRunsSshOnce) {
    sandbox.writeSession(R"({"username":"ann","pat":"pat secret","token":"tok"})");
    server.on("GET", "/web/k1/").reply(200, "hello");
    RunResult r = sandbox.run({"tunnel", "connect", "--tunnel-name", "web", "--keygen", "k1", "-p",
                               port(), "--no-reconnect"});
    EXPECT_EQ(r.exitCode, 0);
    const std::string url = server.url() + "/web/k1/";
    EXPECT_EQ(
        screenRows(r.out),
        concat(concat({checked(), c::done("Probing public URL", "Public URL responded  HTTP 200")},
                      c::section("Connecting tunnel")),
               {c::kv("Tunnel", "web/k1"), c::kv("Public URL", url),
                c::kv("Local", "localhost:" + port()), "",
                c::GREY + " SSH tunnel stopped." + c::RESET}));
    ASSERT_EQ(ssh.runCount(), 1);
    const std::vector<std::string> args = ssh.arguments(1);
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(args.back(), "web-k1@127.0.0.1");
    EXPECT_THAT(args, ::testing::Contains("0:localhost:" + port()));
    EXPECT_THAT(args, ::testing::Contains("2200"));
    expectAskpassGives(ssh, 1, "pat secret");
    EXPECT_FALSE(askpassScriptLeft());
    // connect sends nothing to the control plane but the probe.
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.requests()[0].method, "HEAD");
}

TEST_F(TunnelRun, TheSshSecretIsThePatWhenPresentElseTheToken) {
    struct Case {
        std::string session;
        std::string secret;
    };
    const Case cases[] = {
        {R"({"username":"ann","pat":"","token":"tok"})", ""},
        {R"({"username":"ann","pat":null,"token":"tok"})", "tok"},
        {R"({"username":"ann","token":"tok"})", "tok"},
        {R"({"username":"ann"})", ""},
    };
    for (const Case& k : cases) {
        FakeSsh fresh;
        fresh.plan({FakeSsh::exitAfter(0, milliseconds(10))});
        Sandbox box;
        box.prependPath(fresh.binDir());
        box.writeHomeEnv("VELKORIN_SERVER_URL=" + server.url() + "\n");
        box.writeSession(k.session);
        RunResult r = box.run({"tunnel", "connect", "--tunnel-name", "web", "--keygen", "k1", "-p",
                               port(), "--no-reconnect"});
        EXPECT_EQ(r.exitCode, 0) << k.session;
        ASSERT_EQ(fresh.runCount(), 1) << k.session;
        expectAskpassGives(fresh, 1, k.secret);
        EXPECT_EQ(fresh.environment(1, "SSH_TUNNEL_SECRET"), k.secret) << k.session;
    }
}

TEST_F(TunnelRun, ConnectWithoutSessionStopsBeforeSsh) {
    RunResult r =
        sandbox.run({"tunnel", "connect", "--tunnel-name", "web", "--keygen", "k1", "-p", port()});
    EXPECT_EQ(r.exitCode, 1);
    Rows rows = screenRows(r.out);
    ASSERT_EQ(rows.size(), 10u) << r.out;
    EXPECT_EQ(rows[0], checked());
    EXPECT_EQ(rows[2], "");
    EXPECT_EQ(rows[3], c::BOLD + c::CYAN + "Connecting tunnel" + c::RESET);
    EXPECT_EQ(rows[5], c::kv("Tunnel", "web/k1"));
    EXPECT_EQ(rows[8], "");
    EXPECT_EQ(rows[9], c::error("No active session. Run: velkorin login"));
    EXPECT_EQ(ssh.runCount(), 0);
    EXPECT_FALSE(askpassScriptLeft());
}

TEST_F(TunnelRun, OpenCreatesTheRouteThenRunsSsh) {
    sandbox.writeSession(R"({"username":"ann","pat":"p1"})");
    server.on("POST", "/api/tunnels/generate")
        .reply(200, R"({"keygen":"k7","status":"CREATED"})", "application/json");
    server.on("GET", "/web/k7/").reply(502, "bad gateway");
    RunResult r = sandbox.run(
        {"tunnel", "open", "-t", "web", "-p", port(), "--basic-auth", "--no-reconnect"});
    EXPECT_EQ(r.exitCode, 0);
    const std::string url = server.url() + "/web/k7/";
    EXPECT_EQ(screenRows(r.out),
              (Rows{checked(), c::done("Creating tunnel route", "Route created"),
                    c::warn("Probing public URL", "Public URL returned HTTP 502 \u2014 proceeding"),
                    "", c::BOLD + c::GREEN + "Tunnel is LIVE \u2714" + c::RESET, "",
                    c::kv("Name", "web/k7"), c::kv("Public URL", url),
                    c::kv("Local", "localhost:" + port()), c::kv("Auth", "basic-auth enabled"), "",
                    c::GREY + "Press Ctrl-C to stop the tunnel." + c::RESET, "",
                    c::GREY + " SSH tunnel stopped." + c::RESET}));
    ASSERT_EQ(ssh.runCount(), 1);
    EXPECT_EQ(ssh.arguments(1).back(), "web-k7@127.0.0.1");
    expectAskpassGives(ssh, 1, "p1");
    const std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/api/tunnels/generate");
    EXPECT_EQ(
        requests[0].body,
        R"({"subdomain":"web","localPort":)" + port() +
            R"(,"basicAuth":true,"authUsername":null,"authPassword":null,"routeCount":null,"routeKeys":null})");
    EXPECT_EQ(requests[1].method, "HEAD");
}

TEST_F(TunnelRun, OpenWithoutKeygenGoesOnWithEmptyText) {
    sandbox.writeSession(R"({"username":"ann","pat":"p1"})");
    server.on("POST", "/api/tunnels/generate").reply(201);
    RunResult r = sandbox.run({"tunnel", "open", "-t", "web", "-p", port(), "--no-reconnect"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_THAT(r.out, ::testing::HasSubstr(c::kv("Public URL", server.url() + "/web//")));
    ASSERT_EQ(ssh.runCount(), 1);
    EXPECT_EQ(ssh.arguments(1).back(), "web-@127.0.0.1");
}

TEST_F(TunnelRun, OpenWithoutSessionFailsInItsGuard) {
    RunResult r = sandbox.run({"tunnel", "open", "-t", "web", "-p", port()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(screenRows(r.out),
              (Rows{checked(), c::fail("Creating tunnel route", "Run `velkorin login` first.")}));
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(ssh.runCount(), 0);
    EXPECT_FALSE(askpassScriptLeft());
}

TEST_F(TunnelRun, NothingListeningStopsBothCommandsFirst) {
    sandbox.writeSession(R"({"username":"ann","pat":"p1"})");
    RefusingPort closed;
    const std::string p = std::to_string(closed.port());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"tunnel", "open", "-t", "web", "-p", p},
          std::vector<std::string>{"tunnel", "connect", "--tunnel-name", "web", "--keygen", "k",
                                   "-p", p}}) {
        RunResult r = sandbox.run(args);
        EXPECT_EQ(r.exitCode, 1) << args[1];
        EXPECT_EQ(
            screenRows(r.out),
            (Rows{c::fail("Checking local port " + p, "Nothing is listening on localhost:" + p),
                  c::info("Start your service on port " + p + " then try again.")}))
            << args[1];
    }
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(ssh.runCount(), 0);
}

TEST_F(TunnelRun, SshMissingFailsThroughTheHandlerAfterThePreparation) {
    Sandbox bare;  // no fake ssh on PATH, and none in its directories
    bare.setEnv("PATH", "/nonexistent");
    bare.writeHomeEnv("VELKORIN_SERVER_URL=" + server.url() + "\n");
    bare.writeSession(R"({"username":"ann","pat":"p1"})");
    RunResult r = bare.run({"tunnel", "connect", "--tunnel-name", "web", "--keygen", "k1", "-p",
                            port(), "--no-reconnect"});
    EXPECT_EQ(r.exitCode, 1);
    Rows rows = screenRows(r.out);
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[rows.size() - 2],
              c::error("Cannot run program \"ssh\": " +
                       forPlatform("No such file or directory", "File not found.")));
    EXPECT_EQ(rows.back(), c::GREY + " SSH tunnel stopped." + c::RESET);
    for (const auto& entry : std::filesystem::directory_iterator(bare.cwd().path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("velkorin-askpass-"));
    }
}

// Killed outright, the program runs no exit hook; on Windows the job object that holds ssh ends
// it all the same, once the last handle of the job goes with the program.
TEST_F(TunnelRun, AProgramKilledOutrightTakesItsSshAlong) {
    VELKORIN_WINDOWS_ONLY("the job object that ends ssh with the program; on Linux no such rule");
    sandbox.writeSession(R"({"username":"ann","pat":"p1"})");
    ssh.plan({FakeSsh::stayAlive()});
    RunningProgram program(velkorinBinary(),
                           sandbox.options({"tunnel", "connect", "--tunnel-name", "web", "--keygen",
                                            "k1", "-p", port(), "--no-reconnect"},
                                           std::nullopt));
    ASSERT_TRUE(ssh.waitForRun(1, milliseconds(10000))) << program.out();
    const pid_t child = ssh.pid(1);
    ASSERT_GT(child, 0);
    ASSERT_FALSE(processGone(child, milliseconds(0)));
    program.signal(SIGKILL);
    program.wait(milliseconds(5000));
    EXPECT_TRUE(processGone(child, milliseconds(5000)));
    // Nothing of the program ran to remove its askpass script.
    for (const auto& entry : std::filesystem::directory_iterator(sandbox.cwd().path())) {
        if (entry.path().filename().string().starts_with("velkorin-askpass-")) {
            std::filesystem::remove(entry.path());
        }
    }
}

}  // namespace
}  // namespace velkorin::testing
