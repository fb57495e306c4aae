#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/console_text.hpp"
#include "support/fake_control_plane.hpp"
#include "support/process_runner.hpp"

namespace velkorin::testing {
namespace {

namespace c = console;

std::string kv(const std::string& key, const std::string& value) {
    return c::kv(key, value) + EOL;
}

std::string errorLine(const std::string& text) {
    return c::error(text) + EOL;
}

const std::string LOGGED_OUT = c::ok("Logged out") + EOL;
const std::string DEFAULT_SERVER = "https://control.velkorin.example";

class AccountLocal : public ::testing::Test {
  protected:
    Sandbox sandbox;
};

TEST_F(AccountLocal, StatusShowsTheStoredSession) {
    // The far-off expiry keeps the session valid, and its +02:00 offset must come back as stored,
    // not converted to UTC. The members pat and extra must not add rows.
    sandbox.writeSession(
        R"({"username":"ann","sessionId":"s-1","expiresAt":"2999-01-01T00:00:00+02:00","pat":"secret","extra":1})");
    RunResult r = sandbox.run({"status"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, kv("User", "ann") + kv("Session", "s-1") +
                         kv("Expires", "2999-01-01T00:00:00+02:00") + kv("Server", DEFAULT_SERVER));
    EXPECT_EQ(r.out.find("secret"), std::string::npos);
}

TEST_F(AccountLocal, StatusOfSessionsWithoutMembers) {
    // An empty file, null and an array all count as a session with no members, so the rows stay
    // but their values are blank. A missing expiresAt does not count as expired.
    for (const std::string content : {"", "null", "[1,2]", R"({"username":"ann"})"}) {
        sandbox.writeSession(content);
        RunResult r = sandbox.run({"status"});
        EXPECT_EQ(r.exitCode, 0) << content;
        const std::string user = content.find("ann") != std::string::npos ? "ann" : "";
        EXPECT_EQ(r.out, kv("User", user) + kv("Session", "") + kv("Expires", "") +
                             kv("Server", DEFAULT_SERVER))
            << content;
    }
}

TEST_F(AccountLocal, StatusFailuresGoThroughTheErrorHandler) {
    // This run has to come before the first writeSession, since it covers the case of no session
    // file. Errors are expected on standard output, with standard error empty.
    RunResult none = sandbox.run({"status"});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.out, errorLine("No active session. Run: velkorin login"));
    EXPECT_EQ(none.err, "");

    sandbox.writeSession(R"({"username":"ann","expiresAt":"2001-01-01T00:00:00Z"})");
    RunResult expired = sandbox.run({"status"});
    EXPECT_EQ(expired.exitCode, 1);
    EXPECT_EQ(expired.out, errorLine("Session expired. Run: velkorin login"));

    sandbox.writeSession(R"({"username":"ann","expiresAt":"tomorrow"})");
    RunResult unparsable = sandbox.run({"status"});
    EXPECT_EQ(unparsable.exitCode, 1);
    EXPECT_EQ(unparsable.out,
              errorLine("Text 'tomorrow' could not be parsed as an ISO-8601 instant."));

    // Only a fragment is compared here, so the rest of the parser's message may vary.
    sandbox.writeSession("{not json");
    RunResult broken = sandbox.run({"status"});
    EXPECT_EQ(broken.exitCode, 1);
    EXPECT_THAT(broken.out, ::testing::HasSubstr("parse error"));
}

TEST_F(AccountLocal, LogoutRemovesTheFileAndSaysSoEveryTime) {
    // This test starts no server, so logout has to succeed without an answer from this address.
    // The file also serves the check below that logout leaves the settings alone.
    sandbox.writeHomeEnv("VELKORIN_SERVER_URL=http://127.0.0.1:9\n");
    sandbox.writeSession("{not json");
    // The first pass deletes a file that is not valid JSON, so logout cannot depend on reading it.
    // The second pass finds no file and must still succeed with the same line.
    for (int run = 0; run < 2; ++run) {
        RunResult r = sandbox.run({"logout"});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, LOGGED_OUT);
        EXPECT_FALSE(std::filesystem::exists(sandbox.sessionPath()));
    }
    EXPECT_TRUE(std::filesystem::exists(sandbox.home().path() / ".velkorin" / ".env"));
    EXPECT_EQ(sandbox.run({"status"}).out, errorLine("No active session. Run: velkorin login"));
}

TEST_F(AccountLocal, LogoutOfAnUndeletableSessionFails) {
    std::filesystem::create_directories(sandbox.sessionPath() / "inside");
    RunResult r = sandbox.run({"logout"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.out, ::testing::StartsWith(c::BOLD + c::RED + "\u2718"));
    EXPECT_THAT(r.out, ::testing::HasSubstr("session.json"));
}

// The settings file that counts shows in the Server row of status.
class SettingsFile : public AccountLocal {
  protected:
    // A session without expiresAt is enough for status to succeed and print its rows.
    void SetUp() override { sandbox.writeSession(R"({"username":"ann"})"); }
    // Options go in front of the status subcommand. With other than four rows, the whole output
    // comes back in angle brackets, so the comparison fails and shows what was printed.
    std::string server(std::vector<std::string> args = {}) {
        args.push_back("status");
        RunResult r = sandbox.run(args);
        auto rows = screenRows(r.out);
        return rows.size() == 4 ? rows[3] : "<" + r.out + ">";
    }
    // The line ending is cut off because screenRows yields rows without it.
    std::string row(const std::string& value) {
        std::string line = kv("Server", value);
        return line.substr(0, line.size() - EOL.size());
    }
    void cwdEnv(const std::string& content) { writeFile(sandbox.cwd().path() / ".env", content); }
};

TEST_F(SettingsFile, HomeFileWinsOverTheWorkingDirectory) {
    cwdEnv("VELKORIN_SERVER_URL=http://cwd.example/\n");
    EXPECT_EQ(server(), row("http://cwd.example"));
    sandbox.writeHomeEnv("VELKORIN_SERVER_URL=http://home.example/\n");
    EXPECT_EQ(server(), row("http://home.example"));
    EXPECT_EQ(server({"--server", "http://option.example//"}), row("http://option.example/"));
    // A blank option counts as not given, so the home file decides again.
    EXPECT_EQ(server({"--server", " "}), row("http://home.example"));
}

TEST_F(SettingsFile, AnEmptyOrCommentOnlyHomeFileStillEndsTheSearch) {
    cwdEnv("VELKORIN_SERVER_URL=http://cwd.example\n");
    // None of these contents sets the URL, yet the working directory's value must not appear. The
    // existence of a readable home file ends the search, not a match inside it.
    for (const std::string content : {"", "# only a comment\n", "OTHER=1\r\n"}) {
        sandbox.writeHomeEnv(content);
        EXPECT_EQ(server(), row(DEFAULT_SERVER)) << content;
    }
}

TEST_F(SettingsFile, AHomeDirectoryOrInvalidUtf8FallsThrough) {
    cwdEnv("VELKORIN_SERVER_URL=http://cwd.example\n");
    std::filesystem::create_directories(sandbox.home().path() / ".velkorin" / ".env");
    EXPECT_EQ(server(), row("http://cwd.example"));
    // The directory is empty, so remove succeeds, and it has to go before a file of the same name
    // can be written.
    std::filesystem::remove(sandbox.home().path() / ".velkorin" / ".env");
    // The bad bytes stand on the second line, but they rule out the whole file, including the
    // valid first line.
    sandbox.writeHomeEnv("VELKORIN_SERVER_URL=http://home.example\n\xff\xfe\n");
    EXPECT_EQ(server(), row("http://cwd.example"));
}

TEST_F(SettingsFile, LinesAndTheBom) {
    // The byte order mark is not stripped. It becomes part of the first key, which then no longer
    // matches, and the default shows.
    sandbox.writeHomeEnv("\xEF\xBB\xBFVELKORIN_SERVER_URL=http://bom.example\n");
    EXPECT_EQ(server(), row(DEFAULT_SERVER));
    // Here the mark only spoils the comment line. The lone \r must end that line, or the URL would
    // be swallowed by it; \r\n and a last line without an ending are covered too.
    sandbox.writeHomeEnv("\xEF\xBB\xBF# c\rVELKORIN_SERVER_URL=http://a.example\r\nX=1");
    EXPECT_EQ(server(), row("http://a.example"));
    // The last of two equal keys wins, and the quotes around its value are removed.
    sandbox.writeHomeEnv("VELKORIN_SERVER_URL=http://first\nVELKORIN_SERVER_URL=\"http://later\"");
    EXPECT_EQ(server(), row("http://later"));
}

// Without HOME and without a home in the user database there is no session file: each command
// that needs it fails with the reason before anything is asked or sent, and nothing is written in
// its place, never a .velkorin at the root.
TEST(NoHome, TheSessionsCommandsFailAndWriteNothing) {
    VELKORIN_LINUX_ONLY(
        "wine runs for the owner of its prefix alone; the Windows rule is checked by the unit "
        "tests");
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run as a user that the user database does not know";
    }
    unsigned stranger = 54321;
    while (::getpwuid(stranger) != nullptr) {
        ++stranger;
    }
    const std::string message =
        "No home directory: $HOME is not set and the user database has no home for this user";
    FakeControlPlane server;
    server.on("POST", "/api/auth/login").reply(200, R"({"username":"ann"})", "application/json");
    TempDir cwd("velkorin-cwd-");
    std::filesystem::permissions(cwd.path(), std::filesystem::perms::all);
    const bool rootHadOne = std::filesystem::exists("/.velkorin");
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"login", "-u", "ann", "-t", "tok"},
          {"login"},
          {"status"},
          {"logout"}}) {
        RunOptions run;
        run.args = {"--server", server.url()};
        run.args.insert(run.args.end(), command.begin(), command.end());
        run.input = "ann\ntok\n";
        run.env = {{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"TZ", "UTC"}};
        run.cwd = cwd.str();
        run.asUser = stranger;
        const RunResult r = runProgram(velkorinBinary(), run);
        EXPECT_EQ(r.exitCode, 1) << command[0];
        EXPECT_EQ(r.out, errorLine(message)) << command[0];
        EXPECT_EQ(r.err, "") << command[0];
    }
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
    EXPECT_EQ(std::filesystem::exists("/.velkorin"), rootHadOne);
}

}  // namespace
}  // namespace velkorin::testing
