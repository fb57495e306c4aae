#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "support/console_text.hpp"
#include "support/fake_ssh.hpp"
#include "support/process_runner.hpp"

namespace velkorin::testing {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace c = console;

const std::string ESTABLISHED = c::sshConnected() + EOL;
const std::string STOPPED = c::sshStopped() + EOL;

std::string dropped(int status) {
    return c::sshDropped(status) + EOL;
}

std::string info(const std::string& text) {
    return c::info(text) + EOL;
}

std::string errorLine(const std::string& text) {
    return c::error(text) + EOL;
}

// Words 2 to 20 of the argument vector: a script sees its own path, not word 1, as $0.
std::vector<std::string> expectedWords(const std::string& tunnelName) {
    // The ports 8080 and 2222 are those that probe() passes, and the tunnel name is the login name
    // at the SSH host. BatchMode=no matters for the askpass script: in batch mode ssh does not ask
    // for a password at all. There are 19 words, with the SSH port at index 5 and the destination
    // at index 18; the settings test relies on both positions.
    return {"-N",
            "-T",
            "-R",
            "0:localhost:8080",
            "-p",
            "2222",
            "-o",
            "StrictHostKeyChecking=accept-new",
            "-o",
            "ServerAliveInterval=30",
            "-o",
            "ServerAliveCountMax=3",
            "-o",
            "ExitOnForwardFailure=yes",
            "-o",
            "BatchMode=no",
            "-o",
            "PasswordAuthentication=yes",
            tunnelName + "@127.0.0.1"};
}

// The probe runs in a sandbox whose working directory is its TMPDIR.
class SshSupervisorRun : public ::testing::Test {
  protected:
    void SetUp() override {
        // The skip returns from SetUp, and GoogleTest then does not run the test body, so no test
        // tries to start a program with an empty path.
        if (PROBE.empty()) {
            GTEST_SKIP() << "ssh_supervisor_probe is not built for this platform";
        }
        sandbox.prependPath(fake.binDir());
    }

    // The probe takes its arguments by position: SSH host, SSH port, tunnel name, secret, local
    // port, mode. The settings test removes the first two, so a change of order here has to be
    // made there too.
    RunOptions probe(const std::string& secret, bool reconnect) const {
        RunOptions options = sandbox.options(
            {"127.0.0.1", "2222", "web-k3y", secret, "8080", reconnect ? "reconnect" : "once"},
            std::nullopt);
        // Well above the longest normal run, which is a countdown of 5 s and a check. A probe that
        // hangs ends with timedOut set and does not block the suite.
        options.timeout = milliseconds(20000);
        return options;
    }

    // Every file in TMPDIR with its content.
    std::map<std::string, std::string> tmpFiles() const {
        // Maps each path to its content, which lets one call show both that the askpass script is
        // the only file and what it holds. An empty map after a run means that the script was
        // removed.
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) {
            files[entry.path().string()] = readFile(entry.path());
        }
        return files;
    }

    // The directory as the program names it, with the separator that follows it.
    std::string shownDirectory(const std::filesystem::path& dir) const {
        // The separator at the end makes a prefix match mean "inside this directory"; without it a
        // sibling whose name merely begins the same way would match too.
        return sandbox.shownPath(dir) + (testingWindows() ? "\\" : "/");
    }

    const std::string PROBE = probeProgram("ssh_supervisor_probe");
    FakeSsh fake;
    Sandbox sandbox;
    // Refers to a directory owned by the sandbox. Members are initialised in the order of
    // declaration, so this one has to stay below the sandbox.
    const TempDir& tmp = sandbox.cwd();
};

TEST_F(SshSupervisorRun, OneRunStartsSshWithTheTunnelAndTheAskpassEntries) {
    // 100 ms ends the run before the 800 ms check. The status 3 must not become the program's own:
    // without reconnect the end of ssh is a normal end, with exit code 0.
    fake.plan({FakeSsh::exitAfter(3, milliseconds(100))});
    RunResult r = runProgram(PROBE, probe("s3cret", false));
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    // A run that ends before the check prints nothing; without reconnect no drop line either.
    EXPECT_EQ(r.out, STOPPED);
    EXPECT_EQ(r.err, "");

    // Stops the test here if ssh did not run, because everything below reads the record of run 1.
    ASSERT_EQ(fake.runCount(), 1);
    EXPECT_EQ(fake.arguments(1), expectedWords("web-k3y"));
    const std::optional<std::string> askpass = fake.environment(1, "SSH_ASKPASS");
    ASSERT_TRUE(askpass);
    const std::string dir = shownDirectory(tmp.path());
    ASSERT_THAT(*askpass, StartsWith(dir));
    // MatchesRegex has to match the complete string, so the rest of the path must be exactly one
    // generated file name with nothing after it.
    EXPECT_THAT(askpass->substr(dir.size()), MatchesRegex(askpassNamePattern()));
    // With "force" OpenSSH uses the askpass program even when it has a terminal. DISPLAY serves
    // versions that do not know this variable and use askpass only when a display is set.
    EXPECT_EQ(fake.environment(1, "SSH_ASKPASS_REQUIRE"), "force");
    EXPECT_EQ(fake.environment(1, "DISPLAY"), ":0");
    EXPECT_EQ(fake.environment(1, "SSH_TUNNEL_SECRET"), "s3cret");
    if (testingWindows()) {
        EXPECT_TRUE(ownerAlone(fake.askpassMode(1))) << fake.askpassMode(1);
    } else {
        // Read, write and execute for the owner and nothing for others. ssh has to execute the
        // file, so 600 would not do.
        EXPECT_EQ(fake.askpassMode(1), "700");
    }
    // The script is a fixed text that does not contain the secret. It prints the secret from
    // SSH_TUNNEL_SECRET, which only the environment of the child carries.
    EXPECT_EQ(fake.askpassScript(1), askpassScriptText());
    expectAskpassGives(fake, 1, "s3cret");
    // The script is gone once the loop has been left.
    EXPECT_TRUE(tmpFiles().empty());
}

// The child's environment is ours with the four entries set on top: each replaces the entry of
// its name that we inherited, and appears once.
TEST_F(SshSupervisorRun, TheChildGetsOurEnvironmentWithTheFourEntriesSetOnTop) {
    fake.plan({FakeSsh::exitAfter(0, milliseconds(0))});
    RunOptions options = probe("s3cret", false);
    // Each of the four is inherited with a value that differs from the one the program sets. An
    // entry that was kept, or added a second time, therefore shows up in the comparison.
    options.env["SSH_ASKPASS"] = "/inherited/askpass";
    options.env["SSH_ASKPASS_REQUIRE"] = "never";
    options.env["DISPLAY"] = ":9";
    options.env["SSH_TUNNEL_SECRET"] = "inherited";
    options.env["VELKORIN_UNRELATED"] = "kept as it was";
    RunResult r = runProgram(PROBE, options);
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_EQ(fake.runCount(), 1);
    const std::optional<std::string> askpass = fake.environment(1, "SSH_ASKPASS");
    ASSERT_TRUE(askpass);
    EXPECT_THAT(*askpass, StartsWith(shownDirectory(tmp.path())));
    const std::map<std::string, std::string> onTop = {{"SSH_ASKPASS", *askpass},
                                                      {"SSH_ASKPASS_REQUIRE", "force"},
                                                      {"DISPLAY", ":0"},
                                                      {"SSH_TUNNEL_SECRET", "s3cret"}};
    std::vector<std::string> block = fake.environmentBlock(1);
    if (testingWindows()) {
        // Wine adds entries of its own to every environment (SystemRoot, USERPROFILE, ...) and
        // turns others: what shows is that each of the four and an inherited entry are there
        // once, under names that Windows compares without regard to case.
        std::map<std::string, std::vector<std::string>> byName;
        for (const std::string& entry : block) {
            // The search starts at index 1 because Windows has entries whose name begins with "=".
            // For "=C:=C:\dir" it finds the second "=", giving the name "=C:" and the value
            // "C:\dir"; from index 0 the name would be empty.
            std::string name = entry.substr(0, entry.find('=', 1));
            std::ranges::transform(name, name.begin(), ::toupper);
            // Values are collected in a list and not overwritten, so a duplicate gives two
            // elements and fails the comparison with a list of one.
            byName[name].push_back(entry.substr(entry.find('=', 1) + 1));
        }
        for (const auto& [name, value] : onTop) {
            EXPECT_EQ(byName[name], std::vector<std::string>{value}) << name;
        }
        EXPECT_EQ(byName["VELKORIN_UNRELATED"], std::vector<std::string>{"kept as it was"});
        // The exact comparison below holds only where nothing else adds entries to the
        // environment.
        return;
    }
    std::sort(block.begin(), block.end());
    // Starts from the environment given to the probe, since the child must get all of it; the four
    // entries then replace their inherited values.
    std::map<std::string, std::string> entries = options.env;
    for (const auto& [name, value] : onTop) {
        entries[name] = value;
    }
    std::vector<std::string> expected;
    for (const auto& [name, value] : entries) {
        expected.push_back(name + "=" + value);
    }
    // The map is ordered by name, but the block is sorted as "name=value" strings, and the two
    // orders can differ. The name A comes before A1, yet "A1=x" comes before "A=x", because "1" is
    // less than "=".
    std::sort(expected.begin(), expected.end());
    // Compares complete lists, so an entry that is missing, added or doubled fails.
    EXPECT_EQ(block, expected);
}

// As under a service or a scheduled task: wine gives a program whose standard streams are all
// pipes no console. Started so, ssh gets a console without a window, which the command
// interpreter that runs the askpass script shares, instead of opening one of its own.
TEST_F(SshSupervisorRun, WithoutAConsoleSshGetsAHiddenOneForItsAskpass) {
    VELKORIN_WINDOWS_ONLY("consoles and their windows are a Windows matter");
    fake.plan({FakeSsh::exitAfter(0, milliseconds(0))});
    RunResult r = runProgram(PROBE, probe("s3cret", false));
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_EQ(fake.runCount(), 1);
    EXPECT_EQ(fake.console(1), "hidden console");
}

TEST_F(SshSupervisorRun, ARunAliveAfterTheCheckIsEstablishedOnce) {
    // 1500 ms lasts past the check at 800 ms, and ssh then ends by itself.
    fake.plan({FakeSsh::exitAfter(0, milliseconds(1500))});
    const auto start = Clock::now();
    RunResult r = runProgram(PROBE, probe("s3cret", false));
    // Shows that the program waited for ssh to end and did not leave after the check. The bound is
    // 100 ms below the planned time to allow for timer tolerance.
    EXPECT_GE(Clock::now() - start, milliseconds(1400));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, ESTABLISHED + STOPPED);
    EXPECT_TRUE(tmpFiles().empty());
}

TEST_F(SshSupervisorRun, TheAskpassScriptPrintsTheSecretUnchanged) {
    // Each secret would break a different way of printing it: unquoted words lose double spaces,
    // the second holds shell, batch and printf characters, "-n -e" would be read as options by
    // echo, and the empty one must still be handed over as an empty value.
    const std::string secrets[] = {
        "two  spaces\tand 'single' \"double\" quotes",
        "& | < > ^ % %s %% ! !x! $HOME ${HOME} `id` $(id) \\ \\n \\\\ * ? ~ # ;",
        "-n -e",
        "",
    };
    for (const std::string& secret : secrets) {
        // A new fake for each secret makes its run number 1; with the fixture's fake the count
        // would grow from one secret to the next.
        FakeSsh fresh;
        fresh.plan({FakeSsh::exitAfter(0, milliseconds(0))});
        RunOptions options = probe(secret, false);
        // Replaces the PATH prepared in SetUp, which puts this fake first and keeps the system
        // directories for the tools a script may call.
        options.env["PATH"] = fresh.binDir() + ":/usr/bin:/bin";
        RunResult r = runProgram(PROBE, options);
        EXPECT_EQ(r.exitCode, 0) << secret;
        ASSERT_EQ(fresh.runCount(), 1) << secret;
        EXPECT_EQ(fresh.environment(1, "SSH_TUNNEL_SECRET"), secret);
        expectAskpassGives(fresh, 1, secret);
        EXPECT_EQ(fresh.askpassScript(1), askpassScriptText()) << secret;
        EXPECT_EQ(fresh.arguments(1), expectedWords("web-k3y")) << secret;
        EXPECT_THAT(r.out, Not(HasSubstr("%s")));
    }
}

TEST_F(SshSupervisorRun, AnInterruptEndsTheRunningChildAndRemovesTheScript) {
    const std::string secret = "interrupt-s3cret";
    // This ssh does not end by itself, so the test finishes only if the interrupt makes the
    // program end it.
    fake.plan({FakeSsh::stayAlive()});
    RunningProgram running(PROBE, probe(secret, false));
    // The established line comes after the check, which fixes the moment of the interrupt: ssh is
    // alive and the program is waiting for it. The second wait makes sure that the fake's record
    // of the run can be read.
    ASSERT_TRUE(running.waitForOutput(ESTABLISHED, milliseconds(10000)));
    ASSERT_TRUE(fake.waitForRun(1, milliseconds(5000)));

    // While ssh runs, TMPDIR holds the script alone, and no secret.
    const auto files = tmpFiles();
    // Must stop the test on failure, because the lines below dereference the first entry.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(sandbox.shownPath(files.begin()->first), fake.environment(1, "SSH_ASKPASS"));
    EXPECT_EQ(files.begin()->second, askpassScriptText());

    running.signal(SIGINT);
    RunResult r = running.wait(milliseconds(5000));
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, interruptedExitStatus());
    // The empty line between the two belongs to an interrupt with a living child; the countdown
    // test below expects none.
    EXPECT_EQ(r.out, ESTABLISHED + EOL + STOPPED);
    // The end of the program alone is not enough: a child left running would keep the tunnel open.
    EXPECT_TRUE(processGone(fake.pid(1), milliseconds(2000)));
    EXPECT_TRUE(tmpFiles().empty());
}

TEST_F(SshSupervisorRun, ReconnectStartsSshAgainAfterTheCountdown) {
    fake.plan({FakeSsh::exitAfter(255, milliseconds(100)), FakeSsh::stayAlive()});
    const auto start = Clock::now();
    RunningProgram running(PROBE, probe("s3cret", true));
    ASSERT_TRUE(running.waitForOutput(ESTABLISHED, milliseconds(15000)));
    // 100 ms of the first run, the countdown of 5 s, the check of 800 ms.
    EXPECT_GE(Clock::now() - start, milliseconds(5800));
    running.signal(SIGINT);
    RunResult r = running.wait(milliseconds(5000));
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, interruptedExitStatus());

    const std::vector<std::string> rows = screenRows(r.out);
    auto row = [](const std::string& line) { return line.substr(0, line.size() - EOL.size()); };
    // The countdown clears its row, and the attempt line is written on it.
    EXPECT_EQ(rows, (std::vector<std::string>{row(dropped(255)),
                                              c::ERASE_EOL + row(info("Reconnect attempt #2")),
                                              row(ESTABLISHED), "", row(STOPPED)}));
    const auto countdownStart = r.out.find(dropped(255)) + dropped(255).size();
    const auto countdownEnd = r.out.find(info("Reconnect attempt #2"));
    ASSERT_LT(countdownStart, countdownEnd);
    const std::string countdown = r.out.substr(countdownStart, countdownEnd - countdownStart);
    // Six frames, 5 s down to 0 s, each a rewrite of the row, then the row cleared.
    std::size_t at = 0;
    for (int s = 5; s >= 0; --s) {
        const std::string frame =
            c::BOLD + c::WHITE + std::to_string(s) + "s" + c::RESET + c::ERASE_EOL;
        at = countdown.find(frame, at);
        ASSERT_NE(at, std::string::npos) << s;
    }
    EXPECT_EQ(std::count(countdown.begin(), countdown.end(), '\r'), 7);
    EXPECT_THAT(countdown, StartsWith("\r" + c::CYAN + "Reconnecting in" + c::RESET + "  "));
    EXPECT_THAT(countdown, EndsWith("0s" + c::RESET + c::ERASE_EOL + "\r" + c::ERASE_EOL));

    ASSERT_EQ(fake.runCount(), 2);
    EXPECT_EQ(fake.arguments(2), fake.arguments(1));
    EXPECT_EQ(fake.environment(2, "SSH_ASKPASS"), fake.environment(1, "SSH_ASKPASS"));
    expectAskpassGives(fake, 2, "s3cret");
    EXPECT_TRUE(processGone(fake.pid(1), milliseconds(2000)));
    EXPECT_TRUE(processGone(fake.pid(2), milliseconds(2000)));
    EXPECT_TRUE(tmpFiles().empty());
}

TEST_F(SshSupervisorRun, AnInterruptDuringTheCountdownStartsNoFurtherSsh) {
    fake.plan({FakeSsh::exitAfter(255, milliseconds(0))});
    RunningProgram running(PROBE, probe("s3cret", true));
    ASSERT_TRUE(running.waitForOutput(dropped(255), milliseconds(10000)));
    ASSERT_TRUE(running.waitForOutput("Reconnecting in", milliseconds(5000)));
    running.signal(SIGINT);
    RunResult r = running.wait(milliseconds(5000));
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, interruptedExitStatus());
    // No child was alive: no empty line before the stopped line, and no attempt line.
    EXPECT_THAT(r.out, EndsWith(c::ERASE_EOL + STOPPED));
    EXPECT_THAT(r.out, Not(HasSubstr("Reconnect attempt")));
    EXPECT_EQ(fake.runCount(), 1);
    EXPECT_TRUE(tmpFiles().empty());
}

TEST_F(SshSupervisorRun, SshMissingFromThePathFailsTheCommand) {
    TempDir emptyBin("velkorin-empty-bin-");
    RunOptions options = probe("s3cret", false);
    // The only directory on PATH is empty, which hides both the fake and an ssh installed on the
    // machine.
    options.env["PATH"] = emptyBin.str();
    RunResult r = runProgram(PROBE, options);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1);
    // The stopped line follows the error as well, so it marks the end of the loop whatever the
    // reason. The exit code 1 is what tells this failure from a normal end.
    EXPECT_EQ(r.out, errorLine("Cannot run program \"ssh\": " +
                               forPlatform("No such file or directory", "File not found.")) +
                         STOPPED);
    EXPECT_EQ(r.err, "");
    // The script must also be removed when ssh could not be started.
    EXPECT_TRUE(tmpFiles().empty());
}

TEST_F(SshSupervisorRun, AScriptThatCannotBeWrittenFailsBeforeAnySsh) {
    RunOptions options = probe("s3cret", false);
    const std::filesystem::path missing = tmp.path() / "missing";
    options.env["TMPDIR"] = missing.string();
    RunResult r = runProgram(PROBE, options);
    EXPECT_EQ(r.exitCode, 1);
    const std::string error = errorLine(shownDirectory(missing) + "velkorin-askpass-");
    EXPECT_THAT(r.out, StartsWith(error.substr(0, error.find("askpass-") + 8)));
    EXPECT_THAT(r.out,
                EndsWith(forPlatform(".sh: No such file or directory", ".bat: Path not found.") +
                         c::RESET + EOL + STOPPED));
    EXPECT_EQ(fake.runCount(), 0);
}

TEST_F(SshSupervisorRun, TheTunnelCommandsTakeTheSshHostAndPortFromTheSettings) {
    struct Case {
        std::string envFile;  // ~/.velkorin/.env; none when empty
        std::string port;
        std::string destination;
    };
    const Case cases[] = {
        {"VELKORIN_SSH_HOST=127.0.0.1\nVELKORIN_SSH_PORT=2200\n", "2200", "web-k3y@127.0.0.1"},
        {"", "2222", "web-k3y@192.0.2.10"},  // the built-in defaults
    };
    for (const Case& c : cases) {
        FakeSsh fresh;
        fresh.plan({FakeSsh::exitAfter(0, milliseconds(0))});
        TempDir home("velkorin-home-");
        // Without a file the new home directory stays empty, and the program has to fall back to
        // its defaults.
        if (!c.envFile.empty()) {
            writeFile(home.path() / ".velkorin" / ".env", c.envFile);
        }
        RunOptions options = probe("s3cret", false);
        // Drops the SSH host and port and puts "settings" first, leaving: settings, web-k3y, the
        // secret, 8080, once. The probe then has no host or port from the test and must read them
        // from the settings under HOME.
        options.args.erase(options.args.begin(), options.args.begin() + 2);
        options.args.insert(options.args.begin(), "settings");
        options.env["HOME"] = home.str();
        options.env["PATH"] = fresh.binDir() + ":/usr/bin:/bin";
        RunResult r = runProgram(PROBE, options);
        EXPECT_EQ(r.exitCode, 0) << c.envFile;
        EXPECT_EQ(r.out, STOPPED) << c.envFile;
        ASSERT_EQ(fresh.runCount(), 1) << c.envFile;
        const std::vector<std::string> words = fresh.arguments(1);
        // Guards the two fixed positions read below.
        ASSERT_EQ(words.size(), 19u) << c.envFile;
        EXPECT_EQ(words[5], c.port) << c.envFile;
        EXPECT_EQ(words[18], c.destination) << c.envFile;
        expectAskpassGives(fresh, 1, "s3cret");
    }
}

}  // namespace
}  // namespace velkorin::testing
