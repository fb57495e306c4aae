#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/console_text.hpp"
#include "support/fake_control_plane.hpp"
#include "support/local_listener.hpp"
#include "support/process_runner.hpp"
#include "support/sample_session.hpp"

namespace velkorin::testing {
namespace {

namespace c = console;

// Serves both as the scripted route and as the expected request target, so it is the path without
// the server URL.
const std::string GENERATE = "/api/tunnels/generate";

// `tunnel create` against the fake control plane, with a real service on the local port. The
// public URL is built on the server URL, so the fake control plane answers the probe too.
class TunnelCreate : public ::testing::Test {
  protected:
    // A session is the normal case here; the test for a missing one has to delete the file again.
    void SetUp() override { sandbox.writeSession(SESSION); }

    // The port comes from the listener, so expected rows and bodies are built from it instead of
    // holding a fixed number.
    std::string port() const { return std::to_string(service.port()); }

    // The full form, for tests that choose the server URL or type something at a prompt: input is
    // what the program reads from stdin. The parameter named server hides the fixture's fake, so
    // the URL has to be passed in.
    RunResult create(std::vector<std::string> options, const std::string& server,
                     const std::string& input = "") {
        // --server stands before the command words, and the options of the command follow them.
        std::vector<std::string> args{"--server", server, "tunnel", "create"};
        args.insert(args.end(), options.begin(), options.end());
        return sandbox.run(args, input);
    }
    RunResult create(std::vector<std::string> options = {}) {
        // The required name and port go in front, so a test passes just the options it is about.
        // With {"--route-count", "3"} the command gets -s web -p <port> --route-count 3.
        options.insert(options.begin(), {"-s", "web", "-p", port()});
        return create(options, server.url());
    }

    // The first row of each run that gets past the port check, even when the registration fails
    // later.
    Rows reachableRow() const {
        return {c::done("Checking local port " + port(), "localhost:" + port() + " is reachable")};
    }

    // Everything after the probe row.
    Rows result(const std::string& name, const std::string& keygen, const std::string& publicUrl,
                const std::string& status) const {
        // An empty keygen or status changes the text of a row but not the number of rows, so the
        // size of this list can be used without knowing the values.
        return concat(c::section("Tunnel registered"),
                      {c::kv("Name", name + "/" + keygen), c::kv("Public URL", publicUrl),
                       c::kv("Status", status), "",
                       c::info("Run: velkorin tunnel connect --tunnel-name " + name + " --keygen " +
                               keygen + " --local-port " + port()),
                       ""});
    }

    // Gives the first recorded request, which is the registration because the probe comes after
    // it. When several runs share one fake, clear the requests in between or this returns the one
    // of an earlier run.
    RecordedRequest generateRequest() const {
        const auto requests = server.requests();
        // An ASSERT cannot be used in a function that returns a value. The failure is recorded
        // here and an empty request is returned, so the caller's comparison fails too instead of
        // reading past the end.
        EXPECT_GE(requests.size(), 1u);
        return requests.empty() ? RecordedRequest{} : requests[0];
    }

    // GoogleTest builds a new fixture for each test, so ports, routes and recorded requests do not
    // carry over. The sandbox is declared last and therefore destroyed first, while the listener
    // and the fake still exist.
    LocalListener service;
    FakeControlPlane server;
    Sandbox sandbox;
};

TEST_F(TunnelCreate, RegistersProbesAndShowsHowToConnect) {
    // The member x is unknown to the command and must not disturb it.
    server.on("POST", GENERATE)
        .reply(201, R"({"keygen":"k1","status":"ACTIVE","x":1})", "application/json");
    // The route is scripted for GET although the probe arrives as HEAD, as checked at the end; the
    // fake answers HEAD from the GET route.
    server.on("GET", "/web/k1/").reply(200);
    RunResult r = create();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(screenRows(r.out),
              concat(concat(reachableRow(),
                            {c::done("Registering tunnel", "Registered"),
                             c::done("Probing public URL", "Public URL responded  HTTP 200")}),
                     result("web", "k1", server.url() + "/web/k1/", "ACTIVE")));

    const auto requests = server.requests();
    // Stops the test here if a request is missing, because both are indexed below.
    ASSERT_EQ(requests.size(), 2u);
    const RecordedRequest& generate = requests[0];
    EXPECT_EQ(generate.method, "POST");
    EXPECT_EQ(generate.target, GENERATE);
    EXPECT_EQ(generate.header("Content-Type"), "application/json");
    // header() alone would not reveal a header sent twice, so the count is checked as well.
    EXPECT_EQ(generate.headerCount("Content-Type"), 1u);
    EXPECT_EQ(generate.header("Authorization"), ANN_P1);
    EXPECT_EQ(generate.headerCount("Accept"), 0u);
    // The body is compared as text, which fixes the order of the members and requires unset
    // options to be sent as null, not left out.
    EXPECT_EQ(generate.body, R"({"subdomain":"web","localPort":)" + port() +
                                 R"(,"basicAuth":false,"authUsername":null,"authPassword":null,)"
                                 R"("routeCount":null,"routeKeys":null})");
    EXPECT_EQ(requests[1].method, "HEAD");
    EXPECT_EQ(requests[1].target, "/web/k1/");
}

TEST_F(TunnelCreate, EveryOptionReachesTheBodyInItsPlace) {
    // Status 200 counts as a successful registration just as 201 does.
    server.on("POST", GENERATE).reply(200, R"({"keygen":"k1","status":"ACTIVE"})");
    server.on("GET", "/web/k1/").reply(200);
    // --route-key may be repeated and may hold a comma list: "a,b" and then "c" become three keys
    // in the order given. The password is attached with an equals sign, so no prompt appears.
    RunResult r = create({"--route-key", "a,b", "--route-key", "c", "--route-count", "3",
                          "--basic-auth", "--auth-username", "u", "--auth-password=p"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(generateRequest().body, R"({"subdomain":"web","localPort":)" + port() +
                                          R"(,"basicAuth":true,"authUsername":"u",)"
                                          R"("authPassword":"p","routeCount":3,)"
                                          R"("routeKeys":["a","b","c"]})");
}

// The line typed at the prompt is the password as it is: spaces, quotes, backslashes and all. A
// following option of the command leaves --auth-password without a value, so the prompt comes.
TEST_F(TunnelCreate, APasswordTypedAtThePromptReachesTheBodyUnchanged) {
    server.on("POST", GENERATE).reply(200, R"({"keygen":"k1","status":"ACTIVE"})");
    server.on("GET", "/web/k1/").reply(200);
    // Both cases leave --auth-password without a value: once as the last word, once with another
    // option behind it.
    const std::string prompt = "Enter value for --auth-password: ";
    struct Case {
        std::vector<std::string> options;
        std::string basicAuth;
    };
    for (const Case& k :
         {Case{{"--auth-password"}, "false"}, Case{{"--auth-password", "--basic-auth"}, "true"}}) {
        // Without this the second case would read the first case's body, since generateRequest
        // returns the oldest request.
        server.clearRequests();
        std::vector<std::string> options{"-s", "web", "-p", port()};
        options.insert(options.end(), k.options.begin(), k.options.end());
        // The newline ends the typed line and is not part of the password; the space at the start
        // and the one before the newline are, and both show up in the expected body.
        RunResult r = create(options, server.url(), " p \"w\" \\ \u00e9 \n");
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        // The prompt goes to stdout ahead of any row, so it is compared with the start of the raw
        // output.
        EXPECT_EQ(r.out.substr(0, prompt.size()), prompt);
        EXPECT_EQ(generateRequest().body, R"({"subdomain":"web","localPort":)" + port() +
                                              R"(,"basicAuth":)" + k.basicAuth +
                                              R"(,"authUsername":null,)"
                                              R"("authPassword":" p \"w\" \\ )"
                                              "\u00e9"
                                              R"( ",)"
                                              R"("routeCount":null,"routeKeys":null})");
    }
}

// Absent reply members read as empty text: in the URL, the rows and the hint alike.
TEST_F(TunnelCreate, AReplyWithoutKeygenOrStatusLeavesThemEmpty) {
    // A null keygen and a missing status are treated alike. With no keygen the public path is
    // /web/ plus nothing plus a slash, hence /web//.
    server.on("POST", GENERATE).reply(200, R"({"keygen":null})", "application/json");
    // A 404 from the public URL still counts as a response: the row is a success and the exit code
    // stays 0.
    server.on("GET", "/web//").reply(404);
    RunResult r = create();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(screenRows(r.out),
              concat(concat(reachableRow(),
                            {c::done("Registering tunnel", "Registered"),
                             c::done("Probing public URL", "Public URL responded  HTTP 404")}),
                     result("web", "", server.url() + "/web//", "")));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].target, "/web//");
}

// An empty success body is no reply object at all; the command still goes on.
TEST_F(TunnelCreate, AnEmptySuccessBodyStillProbesAndShowsTheResult) {
    server.on("POST", GENERATE).reply(200);
    server.on("GET", "/web//").reply(200);
    RunResult r = create();
    EXPECT_EQ(r.exitCode, 0);
    const Rows rows = screenRows(r.out);
    // Three rows come before the result: port check, registration and probe. The size must match
    // first, because the next line skips exactly these three.
    ASSERT_EQ(rows.size(), 3u + result("web", "", "", "").size()) << r.out;
    EXPECT_EQ(Rows(rows.begin() + 3, rows.end()), result("web", "", server.url() + "/web//", ""));
}

// Two trailing slashes: the request loses both, the public URL only one.
TEST_F(TunnelCreate, TheServerUrlWithTwoTrailingSlashes) {
    server.on("POST", GENERATE).reply(200, R"({"keygen":"k1","status":"ACTIVE"})");
    server.on("GET", "//web/k1/").reply(200);
    RunResult r = create({"-s", "web", "-p", port()}, server.url() + "//");
    EXPECT_EQ(r.exitCode, 0);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, GENERATE);
    EXPECT_EQ(requests[1].target, "//web/k1/");
    EXPECT_EQ(screenRows(r.out),
              concat(concat(reachableRow(),
                            {c::done("Registering tunnel", "Registered"),
                             c::done("Probing public URL", "Public URL responded  HTTP 200")}),
                     result("web", "k1", server.url() + "//web/k1/", "ACTIVE")));
}

// The session is read inside the guard, after the port check passed; its own text is shown.
TEST_F(TunnelCreate, WithoutASessionTheRegistrationFailsBeforeAnyRequest) {
    std::filesystem::remove(sandbox.sessionPath());
    RunResult r = create();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(
        screenRows(r.out),
        concat(reachableRow(), {c::fail("Registering tunnel", "Run `velkorin login` first.")}));
    // No request at all, yet one accepted connection on the local port: the check ran before the
    // session was needed.
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(service.acceptedCount(), 1u);
}

TEST_F(TunnelCreate, AFailedRegistrationEndsTheCommand) {
    struct Case {
        int status;
        std::string body;
        std::string contentType;
        std::string detail;
    };
    // Three ways to word a failure: a 404 with an HTML page gets a fixed hint about the server
    // URL, a JSON body with a message shows that message, and other text is shown behind its
    // status, as in "HTTP 500: boom".
    const Case cases[] = {
        {404, "<html>Not Found</html>", "text/html; charset=utf-8",
         "Server returned HTTP 404 \u2014 endpoint not found. Check --server URL or "
         "~/.velkorin/.env"},
        {409, R"({"message":"Subdomain taken"})", "application/json", "Subdomain taken"},
        {500, "boom", "text/plain", "HTTP 500: boom"},
    };
    for (const Case& k : cases) {
        // Makes the count of one at the end of the loop hold for this case alone. The reply
        // scripted next takes the place of the one from the case before.
        server.clearRequests();
        server.on("POST", GENERATE).reply(k.status, k.body, k.contentType);
        RunResult r = create();
        EXPECT_EQ(r.exitCode, 1) << k.status;
        EXPECT_EQ(screenRows(r.out),
                  concat(reachableRow(), {c::fail("Registering tunnel", k.detail)}))
            << k.status;
        // Nothing is probed after a failed registration.
        EXPECT_EQ(server.requestCount(), 1u) << k.status;
    }
}

}  // namespace
}  // namespace velkorin::testing
