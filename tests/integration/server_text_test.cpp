#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cli/json_tree.hpp"
#include "cli/velkorin_cli.hpp"
#include "support/console_text.hpp"
#include "support/fake_control_plane.hpp"
#include "support/fake_ssh.hpp"
#include "support/local_listener.hpp"
#include "support/log_in_host.hpp"
#include "support/process_runner.hpp"
#include "support/sample_session.hpp"

// A hostile control plane puts terminal controls into every text it sends: clear the screen,
// write the clipboard (OSC 52), ring the bell, go back to the start of the row, DEL and the C1
// CSI. The console shows each of them escaped, never raw; the session file keeps them as sent.
namespace velkorin::testing {
namespace {

namespace c = console;
using std::chrono::milliseconds;
using ::testing::HasSubstr;

// The text as a JSON string's content, as it is sent, and as the console must show it. The TAB
// stays.
const std::string SENT = R"(A\u001b[2J\u001b]52;c;aGk=\u0007\rB\u007f\u009b31mC\tD)";
const std::string RAW =
    "A\x1b[2J\x1b]52;c;aGk=\x07\rB\x7f\xC2\x9B"
    "31mC\tD";
const std::string SHOWN = "A\\u001b[2J\\u001b]52;c;aGk=\\u0007\\u000dB\\u007f\\u009b31mC\tD";

// Gives one "name":"text" pair without braces or commas; callers add those. SENT goes in as it is
// because it is already written as JSON string content; RAW here would put bare control characters
// in the string, which JSON does not allow.
std::string member(const std::string& name) {
    return "\"" + name + "\":\"" + SENT + "\"";
}

// The controls of the server's text, none of which may reach the console raw. Our own style
// sequences all begin with ESC "[" followed by digits and ";" or K, so none of these is ours.
const std::vector<std::string> CONTROLS = {"\x1b[2J", "\x1b]", "\x07", "\x7f", "\xC2\x9B", "\rB"};

class ServerText : public ::testing::Test {
  protected:
    void SetUp() override {
        // With the server URL in the settings file, the argument lists in the table need no
        // --server. The SSH host is set as well, which keeps `tunnel open` off the built-in
        // default.
        sandbox.writeHomeEnv("VELKORIN_SERVER_URL=" + server.url() +
                             "\nVELKORIN_SSH_HOST=127.0.0.1\n");
        sandbox.writeSession(SESSION);
        sandbox.prependPath(ssh.binDir());
        // Needed by the "open" case: ssh ends with 0 after 10 ms, before the program would report
        // the tunnel as established. That is why the rows of that case go from the Ctrl-C hint to
        // the stopped line.
        ssh.plan({FakeSsh::exitAfter(0, milliseconds(10))});
    }

    RunResult run(std::vector<std::string> args) {
        RunResult r = sandbox.run(std::move(args));
        EXPECT_EQ(r.err, "");
        expectNoRawControls(r.out, CONTROLS);
        return r;
    }

    std::string port() const { return std::to_string(service.port()); }
    // The first row of `create` and `open`. It is built on each call because the port is known
    // only from the running listener.
    std::string checked() const {
        return c::done("Checking local port " + port(), "localhost:" + port() + " is reachable");
    }

    // Listens for as long as the fixture lives, which keeps the local port check of each command
    // successful.
    LocalListener service;
    FakeControlPlane server;
    FakeSsh ssh;
    Sandbox sandbox;
};

TEST_F(ServerText, RepliesAndFailuresShowTheServersControlsEscaped) {
    const std::string json = "application/json";
    struct Case {
        std::string name;
        // Programming is put off until the case runs, because several cases use the same route:
        // GET /api/tunnels answers 200 for "list" and 502 for "get failure". Done while the table
        // is built, the later reply would already be in place for the earlier case.
        std::function<void()> program;
        std::vector<std::string> args;
        int exitCode;
        Rows rows;
    };
    const Case cases[] = {
        {"list",
         [&] {
             server.on("GET", "/api/tunnels")
                 .reply(200,
                        "[{" + member("tunnelName") + "," + member("keygen") + "," +
                            member("status") + "," + member("tunnelUrl") + "}]",
                        json);
         },
         {"tunnel", "list"},
         0,
         concat(concat({c::done("Fetching tunnels", "Done")}, c::section("Your tunnels")),
                {c::kv(SHOWN + "/" + SHOWN, SHOWN + "  " + SHOWN), ""})},
        {"active",
         [&] {
             // The port is sent as a string too, which puts the hostile text where a number would
             // normally stand; the row must show it escaped between the host and the connection
             // time.
             server.on("GET", "/api/tunnels/active")
                 .reply(200,
                        "[{" + member("tunnelName") + "," + member("keygen") + "," +
                            member("host") + "," + member("port") + "," + member("connectedAt") +
                            "}]",
                        json);
         },
         {"tunnel", "active"},
         0,
         concat(concat({c::done("Fetching active tunnels", "Done")}, c::section("Active tunnels")),
                {c::kv(SHOWN + "/" + SHOWN, SHOWN + ":" + SHOWN + "  connected " + SHOWN), ""})},
        {"allocate",
         [&] {
             server.on("GET", "/api/agents/allocate")
                 .reply(200, "{" + member("nodeId") + "," + member("status") + "}", json);
         },
         {"agent", "allocate"},
         0,
         {c::done("Allocating node", "Allocated"), c::kv("Node ID", SHOWN), c::kv("Status", SHOWN),
          ""}},
        {"register",
         [&] {
             // The reply's node ID differs from the argument n1. The Node ID row shows the reply's
             // text, while the heartbeat hint is expected to repeat the argument.
             server.on("POST", "/api/agents/register")
                 .reply(200, "{" + member("nodeId") + "," + member("status") + "}", json);
         },
         {"agent", "register", "--node-id", "n1", "--host", "10.0.0.1"},
         0,
         concat(concat({c::done("Registering agent node", "Registered")}, c::section("Agent node")),
                {c::kv("Node ID", SHOWN), c::kv("Status", SHOWN), "",
                 c::info("Run heartbeats: velkorin agent heartbeat --node-id n1 --loop 30"), ""})},
        {"create",
         [&] {
             // The reply holds no URL. The program builds the public URL from the server URL, the
             // name and the keygen, and this carries the server's text into the URL row and the
             // connect hint as well.
             server.on("POST", "/api/tunnels/generate")
                 .reply(200, "{" + member("keygen") + "," + member("status") + "}", json);
         },
         {"tunnel", "create", "-s", "web", "-p", port()},
         0,
         concat(
             concat({checked(), c::done("Registering tunnel", "Registered"),
                     // curl takes no control characters in a URL: the probe is never sent.
                     c::warn("Probing public URL",
                             "Public URL not reachable \u2014 tunnel not connected yet")},
                    c::section("Tunnel registered")),
             {c::kv("Name", "web/" + SHOWN),
              c::kv("Public URL", server.url() + "/web/" + SHOWN + "/"), c::kv("Status", SHOWN), "",
              c::info("Run: velkorin tunnel connect --tunnel-name web --keygen " + SHOWN +
                      " --local-port " + port()),
              ""})},
        {"open",
         [&] {
             // SHOWN is 57 characters long. With a server URL of 22 characters, the public URL is
             // 22 + 5 for "/web/" + 57 + 1 for the last "/" = 85, more than the 80 that fit, so 79
             // are kept and the ellipsis takes the last place.
             server.on("POST", "/api/tunnels/generate").reply(200, "{" + member("keygen") + "}",
                                                              json);
         },
         {"tunnel", "open", "-t", "web", "-p", port(), "--no-reconnect"},
         0,
         {checked(), c::done("Creating tunnel route", "Route created"),
          c::warn("Probing public URL", "Public URL not reachable yet \u2014 will start SSH now"),
          "", c::BOLD + c::GREEN + "Tunnel is LIVE \u2714" + c::RESET, "",
          c::kv("Name", "web/" + SHOWN),
          // The row is cut to 80 characters; the text is ASCII, one unit a character.
          c::kv("Public URL", (server.url() + "/web/" + SHOWN + "/").substr(0, 79) + "\u2026"),
          c::kv("Local", "localhost:" + port()), c::kv("Auth", "none"), "",
          c::GREY + "Press Ctrl-C to stop the tunnel." + c::RESET, "",
          c::GREY + " SSH tunnel stopped." + c::RESET}},
        {"get failure",
         [&] { server.on("GET", "/api/tunnels").reply(502, RAW, "text/plain"); },
         {"tunnel", "list"},
         1,
         {c::fail("Fetching tunnels", "Server returned 502: " + SHOWN)}},
        {"delete failure",
         [&] { server.on("DELETE", "/api/tunnels/web/k1").reply(403, RAW, "text/plain"); },
         {"tunnel", "disconnect", "--tunnel-name", "web", "--keygen", "k1"},
         1,
         {c::fail("Disconnecting web/k1", "Server returned 403: " + SHOWN)}},
        {"heartbeat failure",
         [&] { server.on("POST", "/api/agents/n1/heartbeat").reply(503, RAW, "text/plain"); },
         {"agent", "heartbeat", "--node-id", "n1"},
         1,
         {c::fail("Sending heartbeat", "Server returned 503: " + SHOWN)}},
        {"post message",
         [&] {
             // For a refused registration the message member is the whole detail, without the
             // status 409. "post fallback" shows the other path: a body that is not JSON is shown
             // after "HTTP 500: ".
             server.on("POST", "/api/agents/register").reply(409, "{" + member("message") + "}",
                                                             json);
         },
         {"agent", "register", "--node-id", "n1", "--host", "10.0.0.1"},
         1,
         {c::fail("Registering agent node", SHOWN)}},
        {"post error",
         [&] {
             // An error member is shown in the same way as a message member. The port check runs
             // before the request, so its row comes before the failure.
             server.on("POST", "/api/tunnels/generate").reply(400, "{" + member("error") + "}",
                                                              json);
         },
         {"tunnel", "create", "-s", "web", "-p", port()},
         1,
         {checked(), c::fail("Registering tunnel", SHOWN)}},
        {"post fallback",
         [&] { server.on("POST", "/api/agents/register").reply(500, RAW, "text/plain"); },
         {"agent", "register", "--node-id", "n1", "--host", "10.0.0.1"},
         1,
         {c::fail("Registering agent node", "HTTP 500: " + SHOWN)}},
    };
    for (const Case& k : cases) {
        // All cases share the assertions below and those inside run(); the trace is what names the
        // failing case.
        SCOPED_TRACE(k.name);
        // Has to come directly before the command, since it replaces what an earlier case set for
        // the same route.
        k.program();
        RunResult r = run(k.args);
        EXPECT_EQ(r.exitCode, k.exitCode);
        EXPECT_EQ(screenRows(r.out), k.rows);
    }
}

// The JSON reader quotes what it stopped at: a DEL there is the server's too.
TEST_F(ServerText, TheReadersMessageShowsTheServersBytesEscaped) {
    // The status is 200, which takes the client past its status check and on to parsing, where the
    // single DEL byte is not valid JSON.
    server.on("GET", "/api/tunnels").reply(200, "\x7f", "application/json");
    RunResult r = run({"tunnel", "list"});
    EXPECT_EQ(r.exitCode, 1);
    const Rows rows = screenRows(r.out);
    ASSERT_EQ(rows.size(), 1u) << r.out;
    // Only the quoted byte is compared, which leaves the rest of the reader's wording free to
    // change.
    EXPECT_THAT(rows[0], HasSubstr("'\\u007f'"));
}

TEST_F(ServerText, TheWelcomeShowsItEscapedAndTheSessionFileKeepsItAsSent) {
    if (const auto why = logInUnavailable()) {
        GTEST_SKIP() << *why;
    }
    // Three texts that the welcome shows are hostile, while pat is a plain value.
    server.on("POST", "/api/auth/login")
        .reply(200,
               "{" + member("username") + "," + member("email") + "," + member("expiresAt") +
                   R"(,"pat":"p1"})",
               "application/json");
    RunResult r = run({"login", "-u", "ann", "-t", "tok"});
    EXPECT_EQ(r.exitCode, 0);
    const Rows rows = screenRows(r.out);
    // The welcome block ends the output; the banner before it is the log-in tests' to check.
    ASSERT_GE(rows.size(), 7u) << r.out;
    // Stepping back 7 from the end is valid only because of the assertion above; with fewer rows
    // it would point before the beginning.
    EXPECT_EQ(Rows(rows.end() - 7, rows.end()),
              (Rows{"",
                    c::BOLD + c::CYAN + "Welcome to Velkorin, " + c::RESET + c::BOLD + c::WHITE +
                        SHOWN + c::RESET,
                    "", c::kv("User", SHOWN), c::kv("Email", SHOWN), c::kv("Expires", SHOWN), ""}));

    // Parsing decodes the JSON escapes, so the comparison with RAW holds however the file spells
    // the controls. It fails if the text was escaped for display before it was saved.
    const Json session = VelkorinCli::JSON.parse(readFile(sandbox.sessionPath()));
    for (const char* name : {"username", "email", "expiresAt"}) {
        EXPECT_EQ(memberText(session, name, ""), RAW) << name;
    }
}

TEST_F(ServerText, ALogInRefusalShowsItEscaped) {
    if (const auto why = logInUnavailable()) {
        GTEST_SKIP() << *why;
    }
    server.on("POST", "/api/auth/login")
        .reply(401, "{" + member("message") + "}", "application/json");
    RunResult r = run({"login", "-u", "ann", "-t", "tok"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(screenRows(r.out), (Rows{c::fail("Contacting IAM server", SHOWN)}));
    // The session written in SetUp must still be there byte for byte: a refused log-in does not
    // replace or clear it.
    EXPECT_EQ(readFile(sandbox.sessionPath()), SESSION);
}

// The session file holds what the server sent at log-in.
TEST_F(ServerText, StatusShowsTheSessionsTextsEscaped) {
    // Writing the file directly keeps this test independent of log-in, which cannot run on every
    // host. The expiry far in the future keeps the session valid, so the texts are reached.
    sandbox.writeSession("{" + member("username") + "," + member("sessionId") +
                         R"(,"expiresAt":"2999-01-01T00:00:00Z"})");
    RunResult r = run({"status"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(screenRows(r.out),
              (Rows{c::kv("User", SHOWN), c::kv("Session", SHOWN),
                    c::kv("Expires", "2999-01-01T00:00:00Z"), c::kv("Server", server.url())}));

    // Now the expiry itself is the hostile text. It cannot be read as a time, and the parse error
    // quotes it; both a command that only shows the session and one that uses it for a request
    // must escape it.
    sandbox.writeSession("{" + member("expiresAt") + "}");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"status"}, std::vector<std::string>{"tunnel", "list"}}) {
        r = run(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_THAT(r.out, HasSubstr("Text '" + SHOWN + "' could not be parsed"));
    }
}

}  // namespace
}  // namespace velkorin::testing
