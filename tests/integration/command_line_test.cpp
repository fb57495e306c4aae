/*
 * Runs the built program as a child process and checks its exit code, standard output and standard
 * error for usage, version, parse error, password prompt and closed output cases. The expected
 * texts are put together from the console's style codes, so colours and resets are compared along
 * with the words. Most tests pass arguments straight to the sandbox; the last one goes through a
 * shell to arrange an output that cannot be written. Only the parse error test starts a server, to
 * prove that nothing is sent to it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/console_text.hpp"
#include "support/fake_control_plane.hpp"
#include "support/process_runner.hpp"
#include "support/sample_session.hpp"

namespace velkorin::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace con = console;

std::string bold(std::string_view text) {
    return con::BOLD + std::string(text) + con::RESET;
}

// An option of the usage help with its value placeholder.
std::string withValue(const std::string& option, const std::string& placeholder) {
    // The leading reset closes a style opened before the option name. That opening code is not
    // part of the result, so the text matches whatever colour the option has.
    return option + con::RESET + "=" + con::ITALIC + "<" + placeholder + ">" + con::RESET;
}

// Positions of the words in the Commands section, to check their order.
std::vector<std::size_t> positions(const std::string& text, const std::vector<std::string>& words) {
    std::vector<std::size_t> at;
    for (const auto& word : words) {
        // The two spaces before and the one after tie the match to a listed command, not to the
        // same word in running text. A missing word still adds an entry (npos), so index i of the
        // result belongs to word i.
        at.push_back(text.find("  " + bold(word) + " "));
    }
    return at;
}

class CommandLine : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture object for each test, so a session or environment file
    // written by one test goes into that test's own sandbox.
    Sandbox sandbox;
};

TEST_F(CommandLine, NoArgumentsPrintTheRootUsage) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"--server", "http://127.0.0.1:9"}}) {
        RunResult r = sandbox.run(args);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_THAT(r.out, StartsWith("Usage: " + bold("velkorin") + " "));
        EXPECT_THAT(r.out, HasSubstr(lineEnds("\nVelkorin tunnel client.\n")));
        EXPECT_THAT(r.out, HasSubstr(lineEnds("\nCommands:\n")));
        auto at = positions(r.out, {"login", "logout", "status", "tunnel", "agent"});
        for (std::size_t i = 0; i < at.size(); ++i) {
            // Stops here on a missing word: npos is the largest size_t, so the order check below
            // would accept it as coming after any found word.
            ASSERT_NE(at[i], std::string::npos) << i;
            if (i > 0) {
                EXPECT_LT(at[i - 1], at[i]);
            }
        }
    }
}

TEST_F(CommandLine, GroupsWithoutSubcommandNameTheirWordAlone) {
    struct Case {
        std::string group;
        std::vector<std::string> subcommands;
    };
    for (const Case& c :
         {Case{"tunnel", {"open", "create", "connect", "list", "active", "disconnect"}},
          Case{"agent", {"register", "heartbeat", "allocate"}}}) {
        RunResult alone = sandbox.run({c.group});
        EXPECT_EQ(alone.exitCode, 0);
        // Called alone, a group shows just its own word in the synopsis, such as "tunnel"; with
        // --help, further down, it shows the full "velkorin tunnel".
        EXPECT_THAT(alone.out, StartsWith("Usage: " + bold(c.group) + " "));
        auto at = positions(alone.out, c.subcommands);
        for (std::size_t i = 0; i < at.size(); ++i) {
            ASSERT_NE(at[i], std::string::npos) << c.subcommands[i];
            if (i > 0) {
                EXPECT_LT(at[i - 1], at[i]);
            }
        }

        RunResult help = sandbox.run({c.group, "--help"});
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_THAT(help.out, StartsWith("Usage: " + bold("velkorin " + c.group) + " "));
        // Apart from the synopsis the two texts are the same.
        EXPECT_EQ(alone.out.substr(alone.out.find('\n')), help.out.substr(help.out.find('\n')));

        // A global option ahead of the group must leave the output identical, synopsis included.
        RunResult withServer = sandbox.run({"--server", "http://127.0.0.1:9", c.group});
        EXPECT_EQ(withServer.out, alone.out);
    }
}

TEST_F(CommandLine, VersionTexts) {
    RunResult root = sandbox.run({"--version"});
    EXPECT_EQ(root.exitCode, 0);
    EXPECT_EQ(root.out, lineEnds("velkorin-cli 1.0.0\n"));
    EXPECT_EQ(sandbox.run({"-V"}).out, lineEnds("velkorin-cli 1.0.0\n"));
    // Below the root the version flag is accepted in both spellings, yet nothing is printed on
    // either stream and the exit code is 0. Leaves behave so even when no other option is given.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"tunnel", "--version"},
                                               {"tunnel", "-V"},
                                               {"agent", "-V"},
                                               {"tunnel", "open", "-V"},
                                               {"agent", "heartbeat", "--version"}}) {
        RunResult r = sandbox.run(args);
        EXPECT_EQ(r.exitCode, 0) << args.back();
        EXPECT_EQ(r.out, "") << args.back();
        EXPECT_EQ(r.err, "") << args.back();
    }
}

TEST_F(CommandLine, HelpOfALeafIgnoresItsRequiredOptions) {
    RunResult r = sandbox.run({"tunnel", "open", "--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(r.out, StartsWith("Usage: " + bold("velkorin tunnel open") + " "));
    EXPECT_THAT(r.out, HasSubstr("Create a tunnel AND start SSH. Stays alive until Ctrl-C."));
    EXPECT_THAT(r.out, HasSubstr(withValue("--local-port", "localPort")));
    EXPECT_THAT(r.out, HasSubstr(withValue("--tunnel-name", "subdomain")));
    // The outer brackets mark the option as optional, the inner ones its value. The form without a
    // value is the one that leads to the prompt.
    EXPECT_THAT(r.out, HasSubstr("[" + con::YELLOW + "--auth-password" + con::RESET +
                                 "[=" + con::ITALIC + "<authPassword>" + con::RESET + "]]"));
    EXPECT_THAT(r.out, HasSubstr("Show this help message and exit."));
    EXPECT_THAT(r.out, HasSubstr("Print version information and exit."));

    // The same option name has another placeholder here: tunnelName for connect, subdomain for
    // open.
    RunResult connect = sandbox.run({"tunnel", "connect", "-h"});
    EXPECT_THAT(connect.out, HasSubstr(withValue("--tunnel-name", "tunnelName")));
}

TEST_F(CommandLine, ParseErrorsGoToStandardErrorWithExitTwo) {
    // With a session and a server on loopback, a command that ran would send a request.
    FakeControlPlane server;
    sandbox.writeHomeEnv("VELKORIN_SERVER_URL=" + server.url() + "\n");
    sandbox.writeSession(SESSION);
    // The reset right after the dashes pins the end of the message, so a longer argument such as
    // --server would not match.
    const std::string surplusDashes = "The following argument was not expected: --" + con::RESET;
    struct Case {
        std::vector<std::string> args;
        std::string message;  // part of the bold red message
        std::string usageOf;  // the command whose usage help follows
    };
    // The usage shown belongs to the deepest command recognised, even when it stands after "--":
    // {"--", "status"} gives the help of "velkorin status", {"--"} alone that of the root. Some
    // messages name what is absent, as --keygen for connect. In "-p=abc" the equals sign is not
    // part of the value, so the message speaks of "abc".
    const Case cases[] = {
        {{"status", "-h"}, "-h", "velkorin status"},
        {{"login", "--help"}, "--help", "velkorin login"},
        {{"tunnel", "list", "extra"}, "extra", "velkorin tunnel list"},
        {{"tunnel", "create", "-s", "web", "-p", "abc"}, "abc", "velkorin tunnel create"},
        {{"tunnel", "connect", "--tunnel-name", "web", "-p", "3000"},
         "--keygen",
         "velkorin tunnel connect"},
        {{"status", "--server", "http://127.0.0.1:9"},
         "--server http://127.0.0.1:9",
         "velkorin status"},
        {{"bogus"}, "bogus", "velkorin"},
        {{"--"}, surplusDashes, "velkorin"},
        {{"--", "status"}, surplusDashes, "velkorin status"},
        {{"--server", server.url(), "--", "status"}, surplusDashes, "velkorin status"},
        {{"--", "tunnel"}, surplusDashes, "velkorin tunnel"},
        {{"tunnel", "--", "list"}, surplusDashes, "velkorin tunnel list"},
        {{"agent", "register", "--"}, surplusDashes, "velkorin agent register"},
        {{"tunnel", "list", "++"},
         "The following argument was not expected: ++" + con::RESET,
         "velkorin tunnel list"},
        {{"tunnel", "create", "-s", "web", "-p", "1", "--basic-auth=true"},
         "basic-auth was given a disallowed flag override",
         "velkorin tunnel create"},
        {{"tunnel", "create", "-s", "web", "-p", "1", "--basic-auth="},
         "basic-auth was given a disallowed flag override",
         "velkorin tunnel create"},
        {{"tunnel", "open", "-t", "web", "-p", "1", "--no-reconnect=x"},
         "no-reconnect was given a disallowed flag override",
         "velkorin tunnel open"},
        {{"tunnel", "create", "-s", "web", "-p=abc"},
         "Value abc is not a decimal integer",
         "velkorin tunnel create"},
    };
    for (const Case& c : cases) {
        RunResult r = sandbox.run(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.message;
        EXPECT_EQ(r.out, "") << c.message;
        EXPECT_THAT(r.err, StartsWith(con::BOLD + con::RED)) << c.message;
        // The cut falls before the line end, so the check for a closing reset below proves that
        // the red does not run on into the usage text.
        const std::string firstLine = r.err.substr(0, r.err.find(EOL));
        EXPECT_THAT(firstLine, HasSubstr(c.message));
        EXPECT_THAT(firstLine, ::testing::EndsWith(con::RESET));
        // The reset that ends the bold name makes the match exact: "velkorin" does not match the
        // usage of "velkorin status".
        EXPECT_THAT(r.err, HasSubstr(EOL + "Usage: " + bold(c.usageOf))) << c.message;
    }
    // Counted once after the loop, so a request from any of the cases shows here.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(CommandLine, AuthPasswordWithoutValueIsAskedForFirst) {
    const std::string prompt = "Enter value for --auth-password: ";
    RunResult r =
        sandbox.run({"tunnel", "create", "-s", "web", "-p", "1", "--auth-password"}, "s3cret\n");
    EXPECT_THAT(r.out, StartsWith(prompt));
    // The search starts at 1 to skip the prompt already found at 0; a hit would mean it was asked
    // twice.
    EXPECT_EQ(r.out.find(prompt, 1), std::string::npos);

    RunResult given =
        sandbox.run({"tunnel", "create", "-s", "web", "-p", "1", "--auth-password=x"});
    EXPECT_EQ(given.out.find(prompt), std::string::npos);

    // With no line to read, the run ends like a parse error: exit code 2, the prompt alone on
    // standard output and the option named on standard error.
    RunResult noLine =
        sandbox.run({"tunnel", "create", "-s", "web", "-p", "1", "--auth-password"}, "");
    EXPECT_EQ(noLine.exitCode, 2);
    EXPECT_EQ(noLine.out, prompt);
    EXPECT_THAT(noLine.err, HasSubstr("--auth-password"));
}

// Descriptor 3 keeps the original standard output, so the exit code still reaches the test after
// the pipe is dead. The sleep gives "true" time to exit and close the reading end before the
// program starts.
TEST_F(CommandLine, OutputToAClosedPipeDoesNotKillTheProgram) {
    // The reader of the pipe is gone before the program writes: its writes fail with EPIPE,
    // which must not end it through SIGPIPE (exit 141).
    const std::string script =
        "exec 3>&1; (sleep 0.3; \"$@\" --help; echo \"rc=$?\" >&3) | true; wait";
    RunResult r = runProgram("/bin/sh", sandbox.shellOptions(script, velkorinBinary()));
    // The help text went into the pipe, so the line with the exit code is all that arrives.
    EXPECT_EQ(r.out, "rc=0\n");

    // A stdout that is closed altogether.
    RunResult closed = runProgram(
        "/bin/sh", sandbox.shellOptions("exec 1>&-; exec \"$@\" --version", velkorinBinary()));
    // The shell replaces itself through exec, so this is the program's own exit code.
    EXPECT_EQ(closed.exitCode, 0);
}

}  // namespace
}  // namespace velkorin::testing
