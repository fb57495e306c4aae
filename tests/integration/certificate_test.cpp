#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <httplib.h>

#include "support/console_text.hpp"
#include "support/fake_control_plane.hpp"
#include "support/log_in_host.hpp"
#include "support/process_runner.hpp"
#include "support/program_under_test.hpp"
#include "support/sample_session.hpp"

// The control plane's certificate is verified: a server whose certificate nobody vouches for
// gets no request, so neither the typed token nor the session's authorization reaches it.
namespace velkorin::testing {
namespace {

namespace c = console;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(Certificates, ASelfSignedServerIsRefusedAndGetsNoCredentials) {
    VELKORIN_LINUX_ONLY("wine's Schannel accepts any certificate");
    FakeControlPlane server(FakeControlPlane::Transport::SelfSignedHttps);
    server.setDefaultReply({200, {{"Content-Type", "application/json"}}, R"({"username":"ann"})"});
    Sandbox sandbox;
    sandbox.writeSession(SESSION);

    struct Case {
        std::vector<std::string> args;
        std::string label;
    };
    std::vector<Case> cases{{{"tunnel", "list"}, "Fetching tunnels"}};
    const std::optional<std::string> loginSkipped = logInUnavailable();
    if (!loginSkipped) {
        cases.push_back({{"login", "-u", "ann", "-t", "tok"}, "Contacting IAM server"});
    }
    for (Case& k : cases) {
        SCOPED_TRACE(k.label);
        k.args.insert(k.args.begin(), {"--server", server.url()});
        RunResult r = sandbox.run(k.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "");
        const std::vector<std::string> rows = screenRows(r.out);
        ASSERT_EQ(rows.size(), 1u) << r.out;
        const std::string failed = c::fail(k.label, "");
        EXPECT_THAT(rows[0], StartsWith(failed.substr(
                                 0, failed.size() - c::RESET.size() - c::ERASE_EOL.size())));
        // Refused for the certificate, not for some other reason such as a closed port.
        EXPECT_THAT(rows[0], HasSubstr("certificate"));
    }
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(readFile(sandbox.sessionPath()), SESSION);

    // The server itself answers a client that skips verification, and records what it gets.
    httplib::SSLClient client("127.0.0.1", server.port());
    client.enable_server_certificate_verification(false);
    const httplib::Result reply = client.Get("/api/tunnels");
    ASSERT_TRUE(reply) << httplib::to_string(reply.error());
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(server.requestCount(), 1u);
    if (loginSkipped) {
        GTEST_SKIP() << *loginSkipped;
    }
}

}  // namespace
}  // namespace velkorin::testing
