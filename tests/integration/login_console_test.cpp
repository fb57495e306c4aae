#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/json_tree.hpp"
#include "support/fake_control_plane.hpp"
#include "support/process_runner.hpp"
#include "support/tmux_pane.hpp"

// The log-in prompts on a real terminal: velkorin runs in a tmux pane, and the test types into
// it and reads the screen back.
namespace velkorin::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string TOKEN = "s3cr3t-T0ken";
const std::string FINISHED = "<<finished>>";

// One thing the user does: wait until the screen shows a text, then type and press keys.
struct Step {
    std::string awaited;
    std::string typed;
    std::string key;                 // tmux key names: Enter, C-c, C-d
    std::vector<std::string> raw{};  // bytes typed before the key, as hexadecimal pairs
};

// The keys that end console input: Ctrl-D on a Linux terminal; on a Windows console Ctrl-Z,
// taken when Enter ends the line.
const std::string END_OF_INPUT = testingWindows() ? "C-z Enter" : "C-d";

struct Scenario {
    const char* what;
    std::vector<Step> steps;
    int exitCode;
    // The log-in request that went out, as "username" and "token" JSON texts; none when nothing
    // may be sent.
    std::optional<std::pair<std::string, std::string>> sent;
    std::string shown;  // a text the screen must show
};

void PrintTo(const Scenario& scenario, std::ostream* out) {
    *out << scenario.what;
}

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string word; in >> word;) {
        if (word.back() == ';') {
            word.pop_back();
        }
        out.push_back(word);
    }
    return out;
}

class LoginConsole : public ::testing::TestWithParam<Scenario> {
  protected:
    void SetUp() override {
        tmux_ = findOnPath("tmux");
        if (!tmux_) {
            GTEST_SKIP() << "tmux is not installed; the console prompts need a real terminal";
        }
        server.on("POST", "/api/auth/login")
            .reply(200, R"({"username":"Ann Server","email":"ann@example.net"})",
                   "application/json");
    }

    // The pane saves the terminal settings, runs the log-in, saves its exit code and the
    // settings once more. The trap keeps the shell itself alive through a Ctrl-C; the program
    // still gets the default disposition.
    std::string paneScript() const {
        const fs::path dir = sandbox.cwd().path();
        const auto file = [&](const char* name) { return shellQuoted((dir / name).string()); };
        const std::string login =
            sandbox.shellCommand(velkorinBinary(), {"--server", server.url(), "login"});
        std::string script;
        for (const std::string& line : {
                 std::string("trap : INT"),
                 "stty -a > " + file("stty.before"),
                 login,
                 "echo $? > " + file("exit"),
                 "stty -a > " + file("stty.after"),
                 "echo '" + FINISHED + "'",
                 std::string("sleep 60"),
             }) {
            script += line + "\n";
        }
        return script;
    }

    std::optional<std::string> tmux_;
    FakeControlPlane server;
    Sandbox sandbox;
};

TEST_P(LoginConsole, PromptsShowTheUserNameButNeverTheToken) {
    const Scenario& scenario = GetParam();
    for (const Step& step : scenario.steps) {
        if (testingWindows() && step.key == END_OF_INPUT) {
            GTEST_SKIP() << "Linux only: wine's console drops a typed Ctrl-Z in line input, so "
                            "the end of console input cannot be typed under wine";
        }
    }
    TmuxPane pane(*tmux_, sandbox.cwd().path(), paneScript());
    ASSERT_TRUE(pane.started()) << pane.startError();

    for (const Step& step : scenario.steps) {
        ASSERT_TRUE(pane.waitFor(step.awaited)) << "never shown: " << step.awaited << "\n"
                                                << pane.screen();
        if (!step.typed.empty()) {
            pane.type(step.typed);
        }
        if (!step.raw.empty()) {
            pane.typeBytes(step.raw);
        }
        pane.press(step.key);
    }
    ASSERT_TRUE(pane.waitFor(FINISHED)) << pane.screen();
    const std::string screen = pane.screen();
    SCOPED_TRACE("the pane:\n" + screen);

    const fs::path dir = sandbox.cwd().path();
    EXPECT_EQ(readFile(dir / "exit"), std::to_string(scenario.exitCode) + "\n");
    EXPECT_THAT(screen, HasSubstr(asDrawn(scenario.shown)));
    // Nothing typed of the token shows.
    EXPECT_THAT(screen, Not(HasSubstr(TOKEN.substr(0, 5))));

    // Echo is back on, and the terminal is as it was before.
    const std::string after = readFile(dir / "stty.after");
    EXPECT_THAT(words(after), ::testing::Contains("echo"));
    EXPECT_THAT(words(after), Not(::testing::Contains("-echo")));
    EXPECT_EQ(after, readFile(dir / "stty.before"));

    if (!scenario.sent) {
        EXPECT_EQ(server.requestCount(), 0u);
        return;
    }
    ASSERT_EQ(server.requestCount(), 1u);
    const Json body = Json::parse(server.requests()[0].body);
    EXPECT_EQ(body["username"].dump(), scenario.sent->first);
    EXPECT_EQ(body["token"].dump(), scenario.sent->second);
}

const Step USER{"Username: ", "ann", "Enter"};

INSTANTIATE_TEST_SUITE_P(
    Scenarios, LoginConsole,
    ::testing::Values(Scenario{"typed",
                               {USER, {"Token: ", TOKEN, "Enter"}},
                               0,
                               std::make_pair("\"ann\"", "\"" + TOKEN + "\""),
                               "Username: ann\nToken: \n"},
                      Scenario{"ctrl_c_at_the_token",
                               {USER, {"Token: ", TOKEN.substr(0, 5), "C-c"}},
                               interruptedExitStatus(),
                               std::nullopt,
                               // The row the Enter key never ended is ended on the way out.
                               "Username: ann\nToken: \n" + FINISHED},
                      Scenario{"input_ends_at_the_user_name",
                               {{"Username: ", "", END_OF_INPUT}, {"Token: ", TOKEN, "Enter"}},
                               0,
                               std::make_pair("null", "\"" + TOKEN + "\""),
                               "Welcome to Velkorin, Ann Server"},
                      // A byte that is not UTF-8 reaches the server as U+FFFD, as from a pipe.
                      Scenario{
                          "bytes_that_are_not_utf8",
                          {{"Username: ", "a", "Enter", {"ff", "62"}}, {"Token: ", TOKEN, "Enter"}},
                          0,
                          std::make_pair("\"a\xEF\xBF\xBD"
                                         "b\"",
                                         "\"" + TOKEN + "\""),
                          "Welcome to Velkorin, Ann Server"},
                      Scenario{"input_ends_at_the_token",
                               {USER, {"Token: ", "", END_OF_INPUT}},
                               1,
                               std::nullopt,
                               "No line found"}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace velkorin::testing
