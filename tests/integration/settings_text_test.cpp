#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/console_text.hpp"
#include "support/fake_control_plane.hpp"
#include "support/fake_ssh.hpp"
#include "support/local_listener.hpp"
#include "support/process_runner.hpp"
#include "support/sample_session.hpp"

// A settings file is outside input too: the working directory's .env, read when the home one is
// absent, may come with a cloned repository. Terminal controls in its server URL (set the window
// title, clear the screen, the C1 CSI) are shown escaped wherever the URL is printed, as the
// server's text is.
namespace velkorin::testing {
namespace {

namespace c = console;
using std::chrono::milliseconds;
using ::testing::HasSubstr;

// curl refuses the C0 controls in a URL, so no request is built on this one.
const std::string REFUSED = "\x1b]0;PWNED\x07\x1b[2J";
const std::string REFUSED_SHOWN = "\\u001b]0;PWNED\\u0007\\u001b[2J";
// curl takes the C1 CSI (U+009B) as it is, so requests go to this one.
const std::string TAKEN =
    "\xC2\x9B"
    "31m";
const std::string TAKEN_SHOWN = "\\u009b31m";

const std::vector<std::string> CONTROLS = {"\x1b]", "\x07", "\x1b[2J", "\xC2\x9B"};

class SettingsText : public ::testing::Test {
  protected:
    void SetUp() override {
        sandbox.writeSession(SESSION);
        sandbox.prependPath(ssh.binDir());
        // tunnel connect, then tunnel open.
        ssh.plan(
            {FakeSsh::exitAfter(0, milliseconds(10)), FakeSsh::exitAfter(0, milliseconds(10))});
        server.setDefaultReply({200, {{"Content-Type", "application/json"}}, R"({"keygen":"k1"})"});
    }

    // The working directory's settings file, with no home one.
    void settingsInWorkingDirectory(const std::string& serverUrl) const {
        writeFile(sandbox.cwd().path() / ".env",
                  "VELKORIN_SERVER_URL=" + serverUrl + "\nVELKORIN_SSH_HOST=127.0.0.1\n");
    }

    RunResult run(std::vector<std::string> args) {
        RunResult r = sandbox.run(std::move(args));
        EXPECT_EQ(r.err, "");
        expectNoRawControls(r.out, CONTROLS);
        return r;
    }

    std::string port() const { return std::to_string(service.port()); }

    LocalListener service;
    FakeControlPlane server;
    FakeSsh ssh;
    Sandbox sandbox;
};

TEST_F(SettingsText, TheServerUrlIsShownEscapedWhereverItIsPrinted) {
    const std::string refused = "http://127.0.0.1:1/" + REFUSED;
    const std::string refusedShown = "http://127.0.0.1:1/" + REFUSED_SHOWN;
    settingsInWorkingDirectory(refused);

    RunResult status = run({"status"});
    EXPECT_EQ(status.exitCode, 0);
    EXPECT_THAT(screenRows(status.out), ::testing::Contains(c::kv("Server", refusedShown)));

    RunResult list = run({"tunnel", "list"});
    EXPECT_EQ(list.exitCode, 1);
    const Rows rows = screenRows(list.out);
    ASSERT_EQ(rows.size(), 1u) << list.out;
    EXPECT_THAT(rows[0], HasSubstr("Invalid URL \"" + refusedShown + "/api/tunnels\": "));

    RunResult connect = run({"tunnel", "connect", "--tunnel-name", "web", "--keygen", "k1", "-p",
                             port(), "--no-reconnect"});
    EXPECT_EQ(connect.exitCode, 0);
    EXPECT_THAT(screenRows(connect.out),
                ::testing::Contains(c::kv("Public URL", refusedShown + "/web/k1/")));
    EXPECT_EQ(server.requestCount(), 0u);

    const std::string taken = server.url() + "/" + TAKEN;
    const std::string takenShown = server.url() + "/" + TAKEN_SHOWN;
    settingsInWorkingDirectory(taken);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"tunnel", "create", "-s", "web", "-p", port()},
          std::vector<std::string>{"tunnel", "open", "-t", "web", "-p", port(),
                                   "--no-reconnect"}}) {
        RunResult r = run(args);
        EXPECT_EQ(r.exitCode, 0) << args[1];
        EXPECT_THAT(screenRows(r.out),
                    ::testing::Contains(c::kv("Public URL", takenShown + "/web/k1/")))
            << args[1];
    }
    // The requests went to the server URL as configured (curl encodes the bytes beyond ASCII).
    const std::vector<RecordedRequest> requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].target, "/%c2%9b31m/api/tunnels/generate");
}

}  // namespace
}  // namespace velkorin::testing
