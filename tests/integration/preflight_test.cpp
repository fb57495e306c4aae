#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/console_text.hpp"
#include "support/fake_control_plane.hpp"
#include "support/local_listener.hpp"
#include "support/process_runner.hpp"
#include "support/sample_session.hpp"
#include "support/temp_dir.hpp"

namespace velkorin::testing {
namespace {

namespace c = console;
using std::chrono::milliseconds;

const std::string GENERATED = R"({"keygen":"k1","status":"ACTIVE"})";
const std::string PROBE = "Probing public URL";

std::string checkLabel(int port) {
    return "Checking local port " + std::to_string(port);
}

std::string reachable(int port) {
    return c::done(checkLabel(port), "localhost:" + std::to_string(port) + " is reachable");
}

// `tunnel create` run against the fake control plane, which also serves the public URL: the
// public URL is built on the server URL.
class Preflight : public ::testing::Test {
  protected:
    void SetUp() override {
        sandbox.writeSession(SESSION);
        server.on("POST", "/api/tunnels/generate").reply(200, GENERATED, "application/json");
    }

    RunResult create(int port, const std::string& name = "web") {
        return sandbox.run(
            {"--server", server.url(), "tunnel", "create", "-s", name, "-p", std::to_string(port)});
    }
    FakeControlPlane server;
    Sandbox sandbox;
};

TEST_F(Preflight, AListeningServiceIsReachedOnceWithoutAByte) {
    LocalListener service;
    server.on("GET", "/web/k1/").reply(200);
    RunResult r = create(service.port());
    EXPECT_EQ(r.exitCode, 0) << r.out;
    const Rows rows = screenRows(r.out);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], reachable(service.port()));
    expectOneSilentConnection(service);
}

// Nothing listening, and port 0, which passes the range test but can never be reached: the
// command stops before anything is sent and nothing is probed.
TEST_F(Preflight, NothingListeningStopsTheCommandBeforeAnyRequest) {
    RefusingPort refusing;
    ASSERT_TRUE(refusing.ok());
    for (const int port : {refusing.port(), 0}) {
        const std::string number = std::to_string(port);
        RunResult r = create(port);
        EXPECT_EQ(r.exitCode, 1) << port;
        EXPECT_EQ(screenRows(r.out),
                  (Rows{c::fail(checkLabel(port), "Nothing is listening on localhost:" + number),
                        c::info("Start your service on port " + number + " then try again.")}))
            << port;
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

// A port outside 0..65535 fails the check itself: the execution-error handler reports it, on a
// row emptied of the check's spinner.
// Each address that "localhost" resolves to is tried in the resolver's order, which the test sets
// with a hosts file and an address-selection table of its own (glibc sorts ::1 ahead of 127.0.0.1
// unless the table prefers IPv4): a service on one loopback address only is reached whichever
// address comes first, with the same port refused on the other one. All attempts share the one
// limit: a first address that never answers leaves no time for the second.
TEST_F(Preflight, EachAddressOfLocalhostIsTriedInTheResolversOrder) {
    if (const std::string why = privateFilesUnavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::string ipv4First =
        "precedence ::1/128 50\nprecedence ::/0 40\nprecedence 2002::/16 30\n"
        "precedence ::/96 20\nprecedence ::ffff:0:0/96 100\n";
    enum class First { Refuses, NeverAnswers };
    struct Case {
        std::string hosts;
        std::string selection;  // gai.conf; empty: the built-in table
        std::vector<std::string> order;
        First first;
    };
    const Case cases[] = {
        {"::1 localhost\n127.0.0.1 localhost\n", "", {"::1", "127.0.0.1"}, First::Refuses},
        {"127.0.0.1 localhost\n::1 localhost\n", ipv4First, {"127.0.0.1", "::1"}, First::Refuses},
        {"::1 localhost\n127.0.0.1 localhost\n", "", {"::1", "127.0.0.1"}, First::NeverAnswers},
    };
    TempDir files("velkorin-resolver-");
    for (const Case& k : cases) {
        writeFile(files.path() / "hosts", k.hosts);
        writeFile(files.path() / "gai.conf", k.selection);
        const int firstFamily = k.order[0] == "::1" ? AF_INET6 : AF_INET;
        const int otherFamily = firstFamily == AF_INET6 ? AF_INET : AF_INET6;
        bool tried = false;
        for (int attempt = 0; attempt < 5 && !tried; ++attempt) {
            LocalListener service(loopbackAddress(otherFamily), LocalListener::Mode::Accept);
            const SocketAddress first = loopbackAddress(firstFamily).withPort(service.port());
            std::optional<RefusingPort> refusing;
            std::optional<LocalListener> silent;
            try {
                if (k.first == First::Refuses) {
                    refusing.emplace(first);
                } else {
                    silent.emplace(first, LocalListener::Mode::Filtered);
                }
            } catch (const std::exception&) {
                continue;  // the port is taken on the first address; try another one
            }
            if (refusing && !refusing->ok()) {
                continue;
            }
            tried = true;
            RunOptions run = sandbox.options({"--server", server.url(), "tunnel", "create", "-s",
                                              "web", "-p", std::to_string(service.port())});
            run.privateFiles = {{"/etc/hosts", (files.path() / "hosts").string()},
                                {"/etc/gai.conf", (files.path() / "gai.conf").string()}};
            ASSERT_EQ(localhostAddresses(run), k.order) << "the resolver gives another order";
            server.clearRequests();
            server.on("GET", "/web/k1/").reply(200);
            const RunResult r = runProgram(velkorinBinary(), run);
            const std::string number = std::to_string(service.port());
            if (k.first == First::Refuses) {
                EXPECT_EQ(r.exitCode, 0) << k.order[0] << ": " << r.out;
                const Rows rows = screenRows(r.out);
                ASSERT_FALSE(rows.empty()) << k.order[0];
                EXPECT_EQ(rows[0], reachable(service.port())) << k.order[0];
                expectOneSilentConnection(service);
            } else {
                EXPECT_EQ(r.exitCode, 1) << r.out;
                EXPECT_EQ(
                    screenRows(r.out),
                    (Rows{c::fail(checkLabel(service.port()),
                                  "Nothing is listening on localhost:" + number),
                          c::info("Start your service on port " + number + " then try again.")}));
                EXPECT_EQ(service.acceptedCount(), 0u);
                EXPECT_EQ(server.requestCount(), 0u);
            }
        }
        EXPECT_TRUE(tried) << "no port free on both loopback addresses";
    }
}

TEST_F(Preflight, APortOutOfRangeIsReportedByTheErrorHandler) {
    for (const int port : {65536, -1}) {
        const std::string message = "port out of range:" + std::to_string(port);
        RunResult r = create(port);
        EXPECT_EQ(r.exitCode, 1) << port;
        // Nothing of a frame is left: the row holds only the erase of the cleared row and then
        // the error line.
        EXPECT_EQ(screenRows(r.out), Rows{c::ERASE_EOL + c::error(message)}) << r.out;
        EXPECT_THAT(r.out, ::testing::EndsWith("\r" + c::ERASE_EOL + c::error(message) + EOL));
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(Preflight, ThePublicUrlProbeReportsWhatTheUrlAnswered) {
    LocalListener service;
    struct Case {
        int status;
        std::string row;
    };
    const Case cases[] = {
        {200, c::done(PROBE, "Public URL responded  HTTP 200")},
        {301, c::done(PROBE, "Public URL responded  HTTP 301")},
        {404, c::done(PROBE, "Public URL responded  HTTP 404")},
        {499, c::done(PROBE, "Public URL responded  HTTP 499")},
        {500, c::warn(PROBE, "Public URL returned HTTP 500")},
        {502, c::warn(PROBE, "Public URL returned HTTP 502")},
    };
    // The redirect points to a path that is not served; following it would add a request.
    server.on("GET", "/web/k1/").header("Location", server.url() + "/moved/");
    for (const Case& k : cases) {
        server.clearRequests();
        server.on("GET", "/web/k1/").reply(k.status, "<p>page</p>", "text/html");
        RunResult r = create(service.port());
        EXPECT_EQ(r.exitCode, 0) << k.status;
        const Rows rows = screenRows(r.out);
        ASSERT_GE(rows.size(), 3u) << r.out;
        EXPECT_EQ(rows[2], k.row) << k.status;
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2u) << k.status;
        EXPECT_EQ(requests[1].method, "HEAD");
        EXPECT_EQ(requests[1].target, "/web/k1/");
    }
}

// The probe carries nothing of the system: no credentials, no Accept, no agent name.
TEST_F(Preflight, TheProbeSendsNoHeaderOfOurs) {
    LocalListener service;
    server.on("GET", "/web/k1/").reply(200);
    RunResult r = create(service.port());
    EXPECT_EQ(r.exitCode, 0);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].headerCount("Authorization"), 1u);  // the control plane's request
    const RecordedRequest& probe = requests[1];
    EXPECT_EQ(probe.method, "HEAD");
    std::set<std::string> names;
    for (const auto& [name, value] : probe.headers) {
        names.insert(name);
    }
    EXPECT_EQ(names, std::set<std::string>{"Host"});
    EXPECT_EQ(probe.body, "");
}

TEST_F(Preflight, APublicUrlThatIsNoUrlIsNotReachable) {
    LocalListener service;
    RunResult r = create(service.port(), "my web");
    EXPECT_EQ(r.exitCode, 0);
    const Rows rows = screenRows(r.out);
    ASSERT_GE(rows.size(), 3u) << r.out;
    EXPECT_EQ(rows[2], c::warn(PROBE, "Public URL not reachable \u2014 tunnel not connected yet"));
    EXPECT_EQ(server.requestCount(), 1u);  // only the generate request
}

}  // namespace
}  // namespace velkorin::testing
