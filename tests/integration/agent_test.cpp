#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <climits>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/console_text.hpp"
#include "support/fake_control_plane.hpp"
#include "support/process_runner.hpp"
#include "support/sample_session.hpp"

namespace velkorin::testing {
namespace {

namespace c = console;

const std::string REGISTER = "/api/agents/register";
const std::string ALLOCATE = "/api/agents/allocate";
// The tests without a session expect this text as the spinner's failure reason, together with a
// request count of zero.
const std::string NO_SESSION = "Run `velkorin login` first.";

// What a successful register shows, after the spinner's final row.
Rows registerRows(const std::string& shownId, const std::string& status,
                  const std::string& sentId) {
    // The two ids are separate parameters because the reply may name another node than the request
    // did. The empty strings are blank rows and count in the comparison.
    return concat(
        concat({c::done("Registering agent node", "Registered")}, c::section("Agent node")),
        {c::kv("Node ID", shownId), c::kv("Status", status), "",
         c::info("Run heartbeats: velkorin agent heartbeat --node-id " + sentId + " --loop 30"),
         ""});
}

// The body is compared as plain text, so key order and the lack of spaces matter. The port is
// inserted without quotes and becomes a JSON number, which lets callers pass "-1" or "70000". Id
// and host are not escaped, so they must not contain quotes or backslashes.
std::string registerBody(const std::string& id, const std::string& host, const std::string& port) {
    return R"({"nodeId":")" + id + R"(","host":")" + host + R"(","port":)" + port + "}";
}

// The address of this machine's own host name, looked up here the way a resolver gives it
// first; no value when the name does not resolve.
std::optional<std::string> localHostAddress() {
    // The buffer is zeroed and the call is told one byte less than its size, so the name stays
    // terminated even if gethostname cuts it short without a terminator.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) {
        return std::nullopt;
    }
    addrinfo hints{};
    // Either address family is accepted, since the resolver's first entry may be IPv4 or IPv6.
    // Asking for stream sockets avoids repeated entries for other socket types.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &list) != 0 || list == nullptr) {
        return std::nullopt;
    }
    char text[INET6_ADDRSTRLEN] = {};
    // inet_ntop wants the bare address, which lies at a different place in the two socket
    // structures. A family other than AF_INET6 is read as IPv4.
    const void* address =
        list->ai_family == AF_INET6
            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(list->ai_addr)->sin6_addr)
            : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr);
    // The conversion must come before freeaddrinfo, because address points into the list.
    const bool written = inet_ntop(list->ai_family, address, text, sizeof text) != nullptr;
    freeaddrinfo(list);
    return written ? std::optional<std::string>(text) : std::nullopt;
}

class AgentCommands : public ::testing::Test {
  protected:
    // Runs after both members are constructed, so the server's URL is known here. Tests that need
    // another URL override this file with --server.
    void SetUp() override { sandbox.writeHomeEnv("VELKORIN_SERVER_URL=" + server.url() + "\n"); }
    RunResult run(std::vector<std::string> args) { return sandbox.run(std::move(args)); }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. With no
    // request it returns a default record, so the caller's checks fail instead of reading past the
    // end; with several it returns the first.
    RecordedRequest onlyRequest() {
        const std::vector<RecordedRequest> requests = server.requests();
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? RecordedRequest{} : requests[0];
    }

    FakeControlPlane server;
    Sandbox sandbox;
};

// --- agent register -------------------------------------------------------------------------

TEST_F(AgentCommands, RegisterPostsTheCompactBodyWithAuthorizationAndNoAccept) {
    sandbox.writeSession(SESSION);
    server.on("POST", REGISTER)
        .reply(200, R"({"nodeId":"srv-7","status":"ONLINE"})", "application/json");
    RunResult r =
        run({"agent", "register", "--node-id", "edge-01", "--host", "10.1.2.3", "--port", "9000"});
    EXPECT_EQ(r.exitCode, 0);
    // The rows show the server's id; the hint names the id that was sent.
    EXPECT_EQ(screenRows(r.out), registerRows("srv-7", "ONLINE", "edge-01"));
    const RecordedRequest request = onlyRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, REGISTER);
    // The port given as "9000" has to arrive as the number 9000, not as a string.
    EXPECT_EQ(request.body, registerBody("edge-01", "10.1.2.3", "9000"));
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Authorization"), ANN_P1);
    EXPECT_EQ(request.headerCount("Accept"), 0u);
}

TEST_F(AgentCommands, RegisterRowsFallBackToTheIdSent) {
    sandbox.writeSession(SESSION);
    struct Case {
        int status;
        std::string body;
        std::string shownId;
        std::string shownStatus;
    };
    // A null member counts as missing: the id falls back to the one sent and the status to blank.
    // Values that are not strings are shown as their JSON text, so 42 gives "42" and true gives
    // "true".
    const std::vector<Case> cases = {
        {200, R"({"status":"ONLINE"})", "edge-01", "ONLINE"},
        {200, R"({"nodeId":null,"status":null})", "edge-01", ""},
        {201, R"({"nodeId":42,"status":true})", "42", "true"},
        {200, R"({})", "edge-01", ""},
        // An empty success body is no node at all: every row takes its default.
        {201, "", "edge-01", ""},
        {200, " \n", "edge-01", ""},
    };
    for (const Case& k : cases) {
        // The reply is set anew in each pass. An empty body goes out without a content type, while
        // the body of blanks is still labelled as JSON.
        server.on("POST", REGISTER)
            .reply(k.status, k.body, k.body.empty() ? "" : "application/json");
        RunResult r = run({"agent", "register", "--node-id", "edge-01", "--host", "h"});
        EXPECT_EQ(r.exitCode, 0) << k.body;
        EXPECT_EQ(screenRows(r.out), registerRows(k.shownId, k.shownStatus, "edge-01")) << k.body;
    }
}

TEST_F(AgentCommands, RegisterWithoutNodeIdSendsAFreshVersion4UuidEachRun) {
    sandbox.writeSession(SESSION);
    server.on("POST", REGISTER).reply(200, "{}", "application/json");
    // The fixed 4 is the UUID version digit and [89ab] holds the variant bits. The two literals
    // join into one pattern, which regex_match applies to the whole body, so the default port 8080
    // and the absence of further members are checked too.
    const std::regex body(
        R"re(\{"nodeId":"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})",)re"
        R"re("host":"h","port":8080\})re");
    std::vector<std::string> ids;
    for (int run = 0; run < 2; ++run) {
        // Without this, the second pass would find two requests and onlyRequest would report a
        // failure.
        server.clearRequests();
        RunResult r = sandbox.run({"agent", "register", "--host", "h"});
        EXPECT_EQ(r.exitCode, 0);
        const RecordedRequest request = onlyRequest();
        std::smatch match;
        // ASSERT stops the test here, because the captured id used below exists only after a
        // match.
        ASSERT_TRUE(std::regex_match(request.body, match, body)) << request.body;
        ids.push_back(match[1]);
        // The reply has no nodeId, so the generated id has to appear in the Node ID row as well as
        // in the hint.
        EXPECT_EQ(screenRows(r.out), registerRows(ids.back(), "", ids.back()));
    }
    EXPECT_NE(ids[0], ids[1]);
}

TEST_F(AgentCommands, RegisterSendsIdHostAndPortUnchecked) {
    sandbox.writeSession(SESSION);
    server.on("POST", REGISTER).reply(200, "{}", "application/json");
    struct Case {
        std::vector<std::string> options;
        std::string body;
    };
    const std::vector<Case> cases = {
        {{"--node-id", "", "--host", "h"}, registerBody("", "h", "8080")},
        {{"--node-id", "n", "--host", "h", "--port", "0"}, registerBody("n", "h", "0")},
        {{"--node-id", "n", "--host", "h", "--port", "70000"}, registerBody("n", "h", "70000")},
        {{"--node-id", "n", "--host", "h", "--port", "-1"}, registerBody("n", "h", "-1")},
        {{"--node-id", "n", "--host", " my host/\u00e9 "},
         registerBody("n", " my host/\u00e9 ", "8080")},
    };
    for (const Case& k : cases) {
        server.clearRequests();
        std::vector<std::string> args = {"agent", "register"};
        args.insert(args.end(), k.options.begin(), k.options.end());
        RunResult r = run(args);
        EXPECT_EQ(r.exitCode, 0) << k.body;
        EXPECT_EQ(onlyRequest().body, k.body);
    }
}

TEST_F(AgentCommands, RegisterWithAnEmptyNodeIdLeavesTwoSpacesInTheHint) {
    sandbox.writeSession(SESSION);
    server.on("POST", REGISTER).reply(200, "{}", "application/json");
    RunResult r = run({"agent", "register", "--node-id", "", "--host", "h"});
    EXPECT_EQ(r.exitCode, 0);
    const Rows rows = screenRows(r.out);
    EXPECT_EQ(rows, registerRows("", "", ""));
    // The empty id leaves the space before it and the space after it side by side; the raw output
    // is checked for both.
    EXPECT_THAT(r.out, ::testing::HasSubstr("--node-id  --loop 30"));
}

TEST_F(AgentCommands, RegisterWithoutHostSendsTheLocalHostsAddress) {
    sandbox.writeSession(SESSION);
    server.on("POST", REGISTER).reply(200, "{}", "application/json");
    RunResult r = run({"agent", "register", "--node-id", "n"});
    // The expected address is looked up on the same machine as the command, so the test adapts to
    // its host. If the name does not resolve, the command is expected to fail as well.
    const std::optional<std::string> address = localHostAddress();
    if (!address) {
        // The lookup comes before the guard: an error line, and nothing is sent.
        EXPECT_EQ(r.exitCode, 1);
        const Rows rows = screenRows(r.out);
        ASSERT_EQ(rows.size(), 1u) << r.out;
        // The row is a plain error line, not a spinner row, because the lookup fails before the
        // spinner starts. Only its beginning is compared, which leaves the message text open.
        EXPECT_THAT(rows[0], ::testing::StartsWith(c::BOLD + c::RED + "\u2718"));
        EXPECT_EQ(server.requestCount(), 0u);
        return;
    }
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(onlyRequest().body, registerBody("n", *address, "8080"));
}

TEST_F(AgentCommands, RegisterFailuresEndTheSpinnerAndPrintNothingMore) {
    // Has to run before writeSession, as this half covers the missing session.
    RunResult r = run({"agent", "register", "--node-id", "n", "--host", "h"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(screenRows(r.out), (Rows{c::fail("Registering agent node", NO_SESSION)}));
    EXPECT_EQ(server.requestCount(), 0u);

    sandbox.writeSession(SESSION);
    // For a JSON error body the row shows just its message member, without the status 409. The
    // plain text reply in the allocate test is shown differently.
    server.on("POST", REGISTER).reply(409, R"({"message":"node exists"})", "application/json");
    r = run({"agent", "register", "--node-id", "n", "--host", "h"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(screenRows(r.out), (Rows{c::fail("Registering agent node", "node exists")}));
}

// --- agent allocate -------------------------------------------------------------------------

TEST_F(AgentCommands, AllocateGetsWithAcceptAndAuthorizationAndShowsTwoRows) {
    sandbox.writeSession(SESSION);
    struct Case {
        std::string body;
        std::string nodeId;
        std::string status;
    };
    // The host in the first reply must not produce a row. A missing nodeId stays blank here,
    // unlike in register, because allocate sends no id to fall back on.
    const std::vector<Case> cases = {
        {R"({"nodeId":"n-3","status":"FREE","host":"x"})", "n-3", "FREE"},
        {R"({})", "", ""},
        {"", "", ""},
    };
    for (const Case& k : cases) {
        server.clearRequests();
        server.on("GET", ALLOCATE).reply(200, k.body, k.body.empty() ? "" : "application/json");
        RunResult r = run({"agent", "allocate"});
        EXPECT_EQ(r.exitCode, 0) << k.body;
        EXPECT_EQ(screenRows(r.out),
                  (Rows{c::done("Allocating node", "Allocated"), c::kv("Node ID", k.nodeId),
                        c::kv("Status", k.status), ""}))
            << k.body;
        const RecordedRequest request = onlyRequest();
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.target, ALLOCATE);
        EXPECT_EQ(request.header("Accept"), "application/json");
        EXPECT_EQ(request.header("Authorization"), ANN_P1);
        EXPECT_EQ(request.headerCount("Content-Type"), 0u);
        EXPECT_EQ(request.body, "");
    }
}

TEST_F(AgentCommands, AllocateFailures) {
    RunResult r = run({"agent", "allocate"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(screenRows(r.out), (Rows{c::fail("Allocating node", NO_SESSION)}));
    EXPECT_EQ(server.requestCount(), 0u);

    sandbox.writeSession(SESSION);
    // A body that is not JSON is quoted after the status, which gives "Server returned 503: no
    // nodes free".
    server.on("GET", ALLOCATE).reply(503, "no nodes free");
    r = run({"agent", "allocate"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(screenRows(r.out),
              (Rows{c::fail("Allocating node", "Server returned 503: no nodes free")}));
}

// --- agent heartbeat, one beat ----------------------------------------------------------------

TEST_F(AgentCommands, OneHeartbeatIsAnEmptyPostWithAcceptAndAuthorization) {
    sandbox.writeSession(SESSION);
    server.on("POST", "/api/agents/edge-01/heartbeat").reply(204);
    RunResult r = run({"agent", "heartbeat", "--node-id", "edge-01"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(screenRows(r.out), (Rows{c::done("Sending heartbeat", "OK  node edge-01")}));
    const RecordedRequest request = onlyRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/agents/edge-01/heartbeat");
    EXPECT_EQ(request.body, "");
    // The length must be stated even though the body is empty, while a content type must be
    // absent.
    EXPECT_EQ(request.header("Content-Length"), "0");
    EXPECT_EQ(request.headerCount("Content-Type"), 0u);
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.header("Authorization"), ANN_P1);
}

TEST_F(AgentCommands, OneHeartbeatJudgesTheStatusAlone) {
    sandbox.writeSession(SESSION);
    const std::string path = "/api/agents/edge-01/heartbeat";
    struct Case {
        int status;
        std::string body;
        int exitCode;
        std::string row;
    };
    // The 200 case shows that a success body is not parsed. In the 500 case the empty body leaves
    // the text ending in a colon and a space, which the comparison includes.
    const std::vector<Case> cases = {
        {200, "not json at all", 0, c::done("Sending heartbeat", "OK  node edge-01")},
        {404, "no such node", 1, c::fail("Sending heartbeat", "Server returned 404: no such node")},
        {500, "", 1, c::fail("Sending heartbeat", "Server returned 500: ")},
        // A redirect is a success of its own and is not followed.
        {307, "", 0, c::done("Sending heartbeat", "OK  node edge-01")},
    };
    server.on("POST", path).header("Location", "/elsewhere");
    for (const Case& k : cases) {
        server.clearRequests();
        server.on("POST", path).reply(k.status, k.body);
        RunResult r = run({"agent", "heartbeat", "--node-id", "edge-01"});
        EXPECT_EQ(r.exitCode, k.exitCode) << k.status;
        EXPECT_EQ(screenRows(r.out), (Rows{k.row})) << k.status;
        // A followed redirect that came back to this server, or a retry after an error, would
        // raise the count above one.
        EXPECT_EQ(server.requestCount(), 1u) << k.status;
    }
}

TEST_F(AgentCommands, OneHeartbeatWithoutSessionSendsNothing) {
    RunResult r = run({"agent", "heartbeat", "--node-id", "edge-01"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(screenRows(r.out), (Rows{c::fail("Sending heartbeat", NO_SESSION)}));
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(AgentCommands, AnUnusableServerUrlFailsTheBeatBeforeTheSessionIsRead) {
    // No session is stored, so both the URL and the session would stop this run. A message about
    // the URL and not about login proves which one is checked first.
    RunResult r =
        run({"--server", "ftp://127.0.0.1", "agent", "heartbeat", "--node-id", "edge-01"});
    EXPECT_EQ(r.exitCode, 1);
    const Rows rows = screenRows(r.out);
    ASSERT_EQ(rows.size(), 1u) << r.out;
    // Cutting the row at its dash leaves the fixed part with mark and label, so the reason can be
    // checked separately. If the row had no dash, find would return npos and the whole text would
    // be kept.
    const std::string prefix = c::fail("Sending heartbeat", "");
    EXPECT_THAT(rows[0], ::testing::StartsWith(prefix.substr(0, prefix.find("\u2014"))));
    EXPECT_THAT(rows[0], ::testing::HasSubstr("ftp://127.0.0.1"));
    EXPECT_THAT(rows[0], ::testing::Not(::testing::HasSubstr("velkorin login")));
}

TEST_F(AgentCommands, TheNodeIdIsOneEncodedPathSegment) {
    sandbox.writeSession(SESSION);
    // The slash becomes %2F, the space %20 and the two UTF-8 bytes of the accented letter %C3%A9.
    // An unencoded slash would split the id into two path segments and miss this route. The row on
    // the screen still shows the id as typed.
    server.on("POST", "/api/agents/a%2Fb%20c%C3%A9/heartbeat").reply(204);
    RunResult r = run({"agent", "heartbeat", "--node-id", "a/b c\u00e9"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(screenRows(r.out), (Rows{c::done("Sending heartbeat", "OK  node a/b c\u00e9")}));
    EXPECT_EQ(onlyRequest().target, "/api/agents/a%2Fb%20c%C3%A9/heartbeat");
}

TEST_F(AgentCommands, ALoopBelowOneIsASingleBeatWithoutHook) {
    sandbox.writeSession(SESSION);
    const std::string path = "/api/agents/edge-01/heartbeat";
    struct Case {
        std::string loop;
        int status;
        int exitCode;
        std::string row;
    };
    // Zero and a negative value behave as if --loop were absent, including exit code 1 when the
    // beat fails.
    const std::vector<Case> cases = {
        {"0", 204, 0, c::done("Sending heartbeat", "OK  node edge-01")},
        {"-5", 204, 0, c::done("Sending heartbeat", "OK  node edge-01")},
        {"0", 500, 1, c::fail("Sending heartbeat", "Server returned 500: ")},
    };
    for (const Case& k : cases) {
        server.clearRequests();
        server.on("POST", path).reply(k.status);
        RunResult r = run({"agent", "heartbeat", "--node-id", "edge-01", "--loop", k.loop});
        // A value wrongly taken as a loop could keep the process running, so the time limit is
        // checked before the exit code.
        EXPECT_FALSE(r.timedOut) << k.loop;
        EXPECT_EQ(r.exitCode, k.exitCode) << k.loop;
        // No information line before, no closing line after.
        EXPECT_EQ(screenRows(r.out), (Rows{k.row})) << k.loop;
        EXPECT_EQ(server.requestCount(), 1u) << k.loop;
    }
}

}  // namespace
}  // namespace velkorin::testing
