#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/console_text.hpp"
#include "support/fake_control_plane.hpp"
#include "support/fake_ssh.hpp"
#include "support/local_listener.hpp"
#include "support/log_in_host.hpp"
#include "support/process_runner.hpp"
#include "support/sample_session.hpp"

// A server URL that is not an absolute HTTP or HTTPS URL with a host as written, or that holds a
// user name and password, gets no request at all; no message shows the password.
namespace velkorin::testing {
namespace {

namespace c = console;
using std::chrono::milliseconds;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string PASSWORD = "pw-s3cr3t";
const std::string NOT_SUPPORTED = "a user name or password in the URL is not supported";
const std::string NO_HOST = "No host part in the URL";

std::string slashesAfter(const std::string& scheme) {
    return "\"//\" must follow \"" + scheme + ":\"";
}

// Through the program, from --server and from the settings file, for requests without
// authorization and with the session's. The client's own check is tested with the client.
class ServerUrl : public ::testing::Test {
  protected:
    void SetUp() override {
        server.setDefaultReply({200, {{"Content-Type", "application/json"}}, "[]"});
        sandbox.writeSession(SESSION);
    }

    std::string hostPort() const { return "127.0.0.1:" + std::to_string(server.port()); }

    struct Command {
        std::vector<std::string> args;
        std::string label;
    };
    std::vector<Command> commands(bool withActive) const {
        std::vector<Command> list;
        // Where log-in cannot run, the other commands still show the check.
        if (!logInUnavailable()) {
            list.push_back({{"login", "-u", "ann", "-t", PASSWORD}, "Contacting IAM server"});
        }
        list.push_back({{"tunnel", "list"}, "Fetching tunnels"});
        if (withActive) {
            list.push_back({{"tunnel", "active"}, "Fetching active tunnels"});
        }
        return list;
    }

    // Runs every command with the server URL given both ways; each fails in its guard with the
    // detail, and nothing reaches the server.
    // A NUL cannot be given as an argument, so such a URL comes only from the settings file.
    enum class AsOption { yes, no };
    void expectRefused(const std::string& url, const std::string& detail, bool withActive,
                       AsOption asOption = AsOption::yes) {
        for (const bool fromOption : {true, false}) {
            if (fromOption && asOption == AsOption::no) {
                continue;
            }
            for (const Command& command : commands(withActive)) {
                SCOPED_TRACE(url + (fromOption ? " as --server, " : " in .env, ") +
                             command.args[0] + " " + command.args[1]);
                std::vector<std::string> args = command.args;
                if (fromOption) {
                    args.insert(args.begin(), {"--server", url});
                    sandbox.writeHomeEnv("");
                } else {
                    sandbox.writeHomeEnv("VELKORIN_SERVER_URL=" + url + "\n");
                }
                RunResult r = sandbox.run(args);
                EXPECT_EQ(r.exitCode, 1);
                EXPECT_EQ(r.err, "");
                EXPECT_EQ(screenRows(r.out), (Rows{c::fail(command.label, detail)}));
                EXPECT_THAT(r.out, Not(HasSubstr(PASSWORD.substr(0, 5))));
            }
        }
        EXPECT_EQ(server.requestCount(), 0u);
    }

    FakeControlPlane server;
    Sandbox sandbox;
};

TEST_F(ServerUrl, AMalformedServerUrlFailsBeforeAnythingIsSent) {
    const std::string at = hostPort();
    struct Case {
        std::string url;
        std::string reason;
    };
    const Case cases[] = {
        {"http:/" + at, slashesAfter("http")},
        {"http:///" + at, NO_HOST},
        {"https:/" + at + "/", slashesAfter("https")},
        // With the trailing "/" removed and an API path appended, these two would reach the host
        // "api".
        {"http://", NO_HOST},
        {"http:///", NO_HOST},
        {"http:", slashesAfter("http")},
    };
    for (const Case& k : cases) {
        expectRefused(k.url, "Invalid server URL \"" + k.url + "\": " + k.reason, false);
    }
}

// Cut at the NUL, the URL would still name a server: the request would go where the settings
// never said.
TEST_F(ServerUrl, AServerUrlWithANulFailsBeforeAnythingIsSent) {
    using namespace std::string_literals;
    for (const std::string& rest : {"\0/x"s, "\0.evil.example"s}) {
        const std::string url = "http://" + hostPort() + rest;
        std::string shown = url;
        shown.replace(shown.find('\0'), 1, "\\u0000");
        expectRefused(
            url,
            "Invalid server URL \"" + shown + "\": a NUL character in the URL is not supported",
            true, AsOption::no);
    }
}

// A "#" would end the URL before the API path (the log-in would go to POST /), a "?" would put
// the API path into the query.
TEST_F(ServerUrl, AServerUrlWithAQueryOrFragmentFailsBeforeAnythingIsSent) {
    const std::string reason = "a query or fragment in the server URL is not supported";
    for (const std::string rest : {"#x", "?x=1", "/base?x", "/#", "?"}) {
        const std::string url = "http://" + hostPort() + rest;
        expectRefused(url, "Invalid server URL \"" + url + "\": " + reason, true);
    }
    // tunnel connect sends no control-plane request; its probe of the public URL on that server
    // URL is not sent either.
    LocalListener service;
    FakeSsh ssh;
    ssh.plan({FakeSsh::exitAfter(0, milliseconds(10))});
    sandbox.prependPath(ssh.binDir());
    sandbox.writeHomeEnv("VELKORIN_SSH_HOST=127.0.0.1\n");
    RunResult r = sandbox.run({"--server", "http://" + hostPort() + "#x", "tunnel", "connect",
                               "--tunnel-name", "web", "--keygen", "k1", "-p",
                               std::to_string(service.port()), "--no-reconnect"});
    EXPECT_EQ(r.exitCode, 0);
    const Rows rows = screenRows(r.out);
    ASSERT_GE(rows.size(), 2u) << r.out;
    EXPECT_EQ(rows[1],
              c::warn("Probing public URL", "Public URL not reachable \u2014 will start SSH now"));
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(ssh.runCount(), 1);
}

TEST_F(ServerUrl, CredentialsInTheServerUrlAreNeitherSentNorShown) {
    for (const std::string& userinfo : {"ann:" + PASSWORD, ":" + PASSWORD, std::string("ann")}) {
        expectRefused("http://" + userinfo + "@" + hostPort(),
                      "Invalid server URL \"http://***@" + hostPort() + "\": " + NOT_SUPPORTED,
                      true);
    }
}

// tunnel connect probes the public URL, built on the server URL, without a control-plane
// request before it: the probe must not carry the URL's credentials either.
TEST_F(ServerUrl, TheProbeOfAPublicUrlWithCredentialsSendsNothing) {
    LocalListener service;
    FakeSsh ssh;
    ssh.plan({FakeSsh::exitAfter(0, milliseconds(10))});
    sandbox.prependPath(ssh.binDir());
    sandbox.writeHomeEnv("VELKORIN_SERVER_URL=http://ann:" + PASSWORD + "@" + hostPort() +
                         "\nVELKORIN_SSH_HOST=127.0.0.1\n");
    RunResult r = sandbox.run({"tunnel", "connect", "--tunnel-name", "web", "--keygen", "k1", "-p",
                               std::to_string(service.port()), "--no-reconnect"});
    EXPECT_EQ(r.exitCode, 0);
    const Rows rows = screenRows(r.out);
    ASSERT_GE(rows.size(), 2u) << r.out;
    EXPECT_EQ(rows[1],
              c::warn("Probing public URL", "Public URL not reachable \u2014 will start SSH now"));
    ASSERT_GE(rows.size(), 7u) << r.out;
    EXPECT_EQ(rows[6], c::kv("Public URL", "http://***@" + hostPort() + "/web/k1/"));
    EXPECT_EQ(r.out.find(PASSWORD), std::string::npos);
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(ssh.runCount(), 1);
}

TEST_F(ServerUrl, StatusShowsTheServerUrlWithoutItsCredentials) {
    sandbox.writeSession(R"({"username":"ann"})");
    RunResult r = sandbox.run({"--server", "http://ann:" + PASSWORD + "@" + hostPort(), "status"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(screenRows(r.out),
              (Rows{c::kv("User", "ann"), c::kv("Session", ""), c::kv("Expires", ""),
                    c::kv("Server", "http://***@" + hostPort())}));
}

}  // namespace
}  // namespace velkorin::testing
