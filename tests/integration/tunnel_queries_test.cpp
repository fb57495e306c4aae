#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/console_text.hpp"
#include "support/fake_control_plane.hpp"
#include "support/process_runner.hpp"
#include "support/sample_session.hpp"

namespace velkorin::testing {
namespace {

namespace c = console;

class TunnelQueries : public ::testing::Test {
  protected:
    // The stored URL ends in a slash on purpose: a target such as /api/tunnels then also shows
    // that the slash was dropped before the path was added.
    void SetUp() override { sandbox.writeHomeEnv("VELKORIN_SERVER_URL=" + server.url() + "/\n"); }
    RunResult run(std::vector<std::string> args) { return sandbox.run(std::move(args)); }

    FakeControlPlane server;
    Sandbox sandbox;
};

TEST_F(TunnelQueries, ListShowsOneRowPerTunnel) {
    sandbox.writeSession(SESSION);
    // Incomplete entries still get a row. The second has no tunnelUrl, so its text ends after the
    // two separating spaces; the third is a number, not an object, so all its fields are empty and
    // the name is a lone slash.
    server.on("GET", "/api/tunnels")
        .reply(
            200,
            R"([{"tunnelName":"web","keygen":"k1","status":"ACTIVE","tunnelUrl":"https://x/web/k1/"},
                   {"tunnelName":"api","keygen":"k2","status":"IDLE"}, 7])",
            "application/json");
    RunResult r = run({"tunnel", "list"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(screenRows(r.out),
              concat(concat({c::done("Fetching tunnels", "Done")}, c::section("Your tunnels")),
                     {c::kv("web/k1", "ACTIVE  https://x/web/k1/"), c::kv("api/k2", "IDLE  "),
                      c::kv("/", "  "), ""}));
    // Must hold before the first request is indexed.
    ASSERT_EQ(server.requestCount(), 1u);
    const RecordedRequest request = server.requests()[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/api/tunnels");
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.header("Authorization"), ANN_P1);
}

TEST_F(TunnelQueries, ListWithoutTunnels) {
    sandbox.writeSession(SESSION);
    // Just a filled array at the top level counts as a list. An object, even one with a tunnels
    // array inside, and an empty or blank body all read as no tunnels, not as an error.
    for (const std::string body : {"[]", "{}", "", "  ", R"({"tunnels":[1]})"}) {
        // The empty body goes out with an empty content type, so the command cannot depend on JSON
        // being announced.
        server.on("GET", "/api/tunnels").reply(200, body, body.empty() ? "" : "application/json");
        RunResult r = run({"tunnel", "list"});
        EXPECT_EQ(r.exitCode, 0) << body;
        EXPECT_EQ(screenRows(r.out),
                  (Rows{c::done("Fetching tunnels", "Done"), c::info("No tunnels found.")}))
            << body;
    }
}

TEST_F(TunnelQueries, ListWithoutSessionFailsInsideItsGuardWithoutARequest) {
    // No session was written, so the command fails in the row of its own spinner and sends
    // nothing.
    RunResult r = run({"tunnel", "list"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(screenRows(r.out),
              (Rows{c::fail("Fetching tunnels", "Run `velkorin login` first.")}));
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(TunnelQueries, ListFailuresShowTheServersReply) {
    sandbox.writeSession(SESSION);
    // The body is shown as received, HTML tags included, behind the status.
    server.on("GET", "/api/tunnels").reply(500, "<h1>down</h1>", "text/html");
    RunResult r = run({"tunnel", "list"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(screenRows(r.out),
              (Rows{c::fail("Fetching tunnels", "Server returned 500: <h1>down</h1>")}));
}

TEST_F(TunnelQueries, ActiveNeedsNoSession) {
    // The second entry lacks host, port and time; the fixed parts of its row, the colon and the
    // word "connected", remain.
    server.on("GET", "/api/tunnels/active")
        .reply(200,
               R"([{"tunnelName":"web","keygen":"k1","host":"10.0.0.5","port":8080,
                    "connectedAt":"2025-03-01T10:15:59Z"},{"tunnelName":"x"}])",
               "application/json");
    RunResult r = run({"tunnel", "active"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(
        screenRows(r.out),
        concat(concat({c::done("Fetching active tunnels", "Done")}, c::section("Active tunnels")),
               {c::kv("web/k1", "10.0.0.5:8080  connected 2025-03-01T10:15:59Z"),
                c::kv("x/", ":  connected "), ""}));
    ASSERT_EQ(server.requestCount(), 1u);
    // This listing is public to the command: it sends no credentials and works without a session.
    EXPECT_EQ(server.requests()[0].headerCount("Authorization"), 0u);
    EXPECT_EQ(server.requests()[0].header("Accept"), "application/json");
}

TEST_F(TunnelQueries, ActiveWithoutTunnels) {
    // A 204 carries no body and is read as an empty list.
    server.on("GET", "/api/tunnels/active").reply(204);
    RunResult r = run({"tunnel", "active"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(screenRows(r.out),
              (Rows{c::done("Fetching active tunnels", "Done"), c::info("No active tunnels.")}));
}

TEST_F(TunnelQueries, DisconnectSendsEachValueAsOneEncodedSegment) {
    sandbox.writeSession(SESSION);
    server.on("DELETE", "/api/tunnels/a%2Fb%20c%C3%A9/..")
        .reply(302, "<html>moved</html>", "text/html");
    RunResult r = run({"tunnel", "disconnect", "--tunnel-name", "a/b c\u00e9", "--keygen", ".."});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(screenRows(r.out), (Rows{c::done("Disconnecting a/b c\u00e9/..", "Disconnected")}));
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.requests()[0].method, "DELETE");
    EXPECT_EQ(server.requests()[0].target, "/api/tunnels/a%2Fb%20c%C3%A9/..");
    EXPECT_EQ(server.requests()[0].header("Authorization"), ANN_P1);
}

TEST_F(TunnelQueries, DisconnectFailure) {
    sandbox.writeSession(SESSION);
    // Unlike the redirect above, a 404 makes the disconnect fail.
    server.on("DELETE", "/api/tunnels/web/k1").reply(404, "gone");
    RunResult r = run({"tunnel", "disconnect", "--tunnel-name", "web", "--keygen", "k1"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(screenRows(r.out),
              (Rows{c::fail("Disconnecting web/k1", "Server returned 404: gone")}));
}

TEST_F(TunnelQueries, TheServerUrlMayCarryAPathAndTrailingSlashes) {
    server.on("GET", "/base/api/tunnels/active").reply(200, "[]", "application/json");
    // The option wins over the URL in the settings. Both slashes at the end go and the path stays:
    // /base// gives /base/api/tunnels/active.
    RunResult r = run({"--server", server.url() + "/base//", "tunnel", "active"});
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/base/api/tunnels/active");
}

TEST_F(TunnelQueries, ARefusedConnectionEndsTheSpinnerWithTheTransportMessage) {
    RunResult r = run(
        {"--server", "http://127.0.0.1:" + std::to_string(closedLocalPort()), "tunnel", "active"});
    EXPECT_EQ(r.exitCode, 1);
    // The run must end by itself with an error, not be stopped by the runner's time limit.
    EXPECT_FALSE(r.timedOut);
    Rows rows = screenRows(r.out);
    ASSERT_EQ(rows.size(), 1u) << r.out;
    // The wording of the transport error is left open: the row has to start like a failed row,
    // compared over 40 bytes at most, and to name the address.
    EXPECT_THAT(rows[0],
                ::testing::StartsWith(c::fail("Fetching active tunnels", "").substr(0, 40)));
    EXPECT_THAT(rows[0], ::testing::HasSubstr("127.0.0.1"));
}

TEST_F(TunnelQueries, AServerUrlThatIsNoUrlFailsBeforeSending) {
    RunResult r = run({"--server", "ftp://127.0.0.1", "tunnel", "active"});
    EXPECT_EQ(r.exitCode, 1);
    // The settings still name the fake, so zero requests also shows that the command does not fall
    // back to that URL.
    EXPECT_EQ(server.requestCount(), 0u);
}

}  // namespace
}  // namespace velkorin::testing
