// The POSIX child process: fork and exec from the search path, signals, the stdin pipe.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/process.hpp"
#include "platform/system_error.hpp"
#include "support/temp_dir.hpp"

namespace velkorin::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Tests use this to pick an exit status, raise a signal or write what the child sees to a file,
// without a helper program of their own.
std::vector<std::string> shell(const std::string& script) {
    return {"sh", "-c", script};
}

// The value of one field ("SigBlk", "SigIgn", ...) of /proc/<pid>/status.
std::string statusField(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        // A search from position 0 backwards matches at the start of the line only. For "SigBlk:"
        // and a tab, the colon is at index 6, so the search for the value starts at 7 and finds it
        // at 8.
        if (line.rfind(field + ":", 0) == 0) {
            return line.substr(line.find_first_not_of(" \t", field.size() + 1));
        }
    }
    // Reached when the process has gone, so its file cannot be opened, as well as when the field
    // is missing. Callers that poll simply see a value that does not match.
    return "";
}

// Signal 0 delivers nothing and just checks that the pid exists. A child that has exited but has
// not been reaped still exists, so true means that it was reaped as well.
bool processGone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

using velkorin::testing::readFile;

class ChildProcessPosix : public ::testing::Test {
  protected:
    // Must stay declared before dir, which is initialised from it; members are initialised in the
    // order of their declaration.
    velkorin::testing::TempDir temp{"velkorin-process-"};
    const std::filesystem::path dir = temp.path();
};

TEST_F(ChildProcessPosix, ReportsTheExitStatus) {
    struct Case {
        std::string script;
        int status;
    };
    // A child ended by a signal is reported as a shell does it, as 128 plus the signal number: 128
    // + 15 = 143 for SIGTERM and 128 + 9 = 137 for SIGKILL. In the script, $$ is the pid of the
    // shell itself.
    const Case cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"exit 255", 255},
        {"kill -TERM $$", 128 + SIGTERM},
        {"kill -KILL $$", 128 + SIGKILL},
    };
    for (const Case& c : cases) {
        ChildProcess child(shell(c.script), {});
        EXPECT_EQ(child.waitFor(), c.status) << c.script;
        // The system hands out the status of a child once, so the second wait has to answer from a
        // stored value.
        EXPECT_EQ(child.waitFor(), c.status) << c.script << " (second wait)";
        EXPECT_FALSE(child.alive()) << c.script;
    }
}

TEST_F(ChildProcessPosix, AliveUntilItExits) {
    ChildProcess child(shell("sleep 0.3"), {});
    EXPECT_TRUE(child.alive());
    const auto deadline = Clock::now() + milliseconds(5000);
    // The deadline turns a child that never seems to end into a failed check below instead of an
    // endless loop.
    while (child.alive() && Clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(10));
    }
    // Exited but not yet reaped: no longer alive, and the status is still there for the wait.
    EXPECT_FALSE(child.alive());
    EXPECT_EQ(child.waitFor(), 0);
}

TEST_F(ChildProcessPosix, KillEndsItWithoutWaiting) {
    ChildProcess child({"sleep", "30"}, {});
    ASSERT_TRUE(child.alive());
    const auto start = Clock::now();
    child.kill();
    EXPECT_EQ(child.waitFor(), 128 + SIGKILL);
    // Far below the 30 seconds of the sleep, so the wait cannot have ended because the child
    // finished by itself.
    EXPECT_LT(Clock::now() - start, milliseconds(5000));
    EXPECT_FALSE(child.alive());
    // Once reaped, the pid is no longer ours: a further kill must not signal it.
    child.kill();
    EXPECT_TRUE(processGone(child.pid()));
}

TEST_F(ChildProcessPosix, AKillFromAnotherThreadEndsAWait) {
    ChildProcess child({"sleep", "30"}, {});
    int status = -1;
    std::thread waiter([&] { status = child.waitFor(); });
    // Gives the other thread time to enter the wait, so that the kill meets a wait in progress.
    std::this_thread::sleep_for(milliseconds(100));
    child.kill();
    // The join must come before status is read: it ends the wait and makes the value written by
    // the other thread visible here.
    waiter.join();
    EXPECT_EQ(status, 128 + SIGKILL);
}

TEST_F(ChildProcessPosix, DestroyingARunningChildEndsIt) {
    pid_t pid;
    {
        // The inner block ends the object's life while the pid is kept outside it. The destructor
        // has to reap the child as well as kill it, since an unreaped child would still answer
        // signal 0.
        ChildProcess child({"sleep", "30"}, {});
        pid = child.pid();
        ASSERT_FALSE(processGone(pid));
    }
    EXPECT_TRUE(processGone(pid));
}

TEST_F(ChildProcessPosix, EnvironmentEntriesAreSetOnTopOfOurs) {
    ASSERT_EQ(setenv("VELKORIN_TEST_INHERITED", "kept", 1), 0);
    ASSERT_EQ(setenv("VELKORIN_TEST_REPLACED", "old", 1), 0);
    // Removed first so that the check for nullptr at the end does not depend on the environment
    // the tests were started in.
    unsetenv("VELKORIN_TEST_ADDED");
    const auto out = dir / "env";
    // The form ${NAME-unset} gives "unset" only for a variable that does not exist, so the empty
    // fourth field proves that an empty value is passed on as set. The count of 1 from grep proves
    // that the replaced entry took the place of the old one and was not added beside it.
    ChildProcess child(
        shell("printf '%s|%s|%s|%s|' \"$VELKORIN_TEST_INHERITED\" \"$VELKORIN_TEST_REPLACED\" "
              "\"$VELKORIN_TEST_ADDED\" \"${VELKORIN_TEST_EMPTY-unset}\" > '" +
              out.string() + "'; env | grep -c '^VELKORIN_TEST_REPLACED=' >> '" + out.string() +
              "'"),
        {{"VELKORIN_TEST_REPLACED", "new value"},
         {"VELKORIN_TEST_ADDED", "a'b\"c $d"},
         {"VELKORIN_TEST_EMPTY", ""}});
    ASSERT_EQ(child.waitFor(), 0);
    EXPECT_EQ(readFile(out), "kept|new value|a'b\"c $d||1\n");
    // Our own environment is untouched.
    EXPECT_STREQ(std::getenv("VELKORIN_TEST_REPLACED"), "old");
    EXPECT_EQ(std::getenv("VELKORIN_TEST_ADDED"), nullptr);
    unsetenv("VELKORIN_TEST_INHERITED");
    unsetenv("VELKORIN_TEST_REPLACED");
}

TEST_F(ChildProcessPosix, StdinIsAPipeThatStaysOpenAndSilent) {
    // `timeout` ends the read after a second (status 124); end of input or data would end it
    // earlier with another status.
    const auto out = dir / "stdin";
    ChildProcess child(shell("[ -p /dev/stdin ] && echo pipe > '" + out.string() +
                             "'; timeout 1 cat > /dev/null; echo $? >> '" + out.string() + "'"),
                       {});
    // The clock starts after the child does, so the measured time can fall a little short of the
    // full second; the bound of 900 ms leaves room for that.
    const auto start = Clock::now();
    ASSERT_EQ(child.waitFor(), 0);
    EXPECT_GE(Clock::now() - start, milliseconds(900));
    EXPECT_EQ(readFile(out), "pipe\n124\n");
}

TEST_F(ChildProcessPosix, OurEndOfTheStdinPipeIsNotInherited) {
    ChildProcess first({"sleep", "30"}, {});
    // Both ends of a pipe show the same "pipe:[number]" text under /proc, so the text read from
    // the first child's stdin also identifies our writing end. If a later child held a copy of
    // that end, closing ours would no longer end the first child's input.
    const std::string pipe =
        std::filesystem::read_symlink("/proc/" + std::to_string(first.pid()) + "/fd/0").string();
    ASSERT_EQ(pipe.rfind("pipe:", 0), 0u) << pipe;
    // A later child lists what its descriptors refer to.
    const auto out = dir / "fds";
    ChildProcess second(
        shell("for f in /proc/$$/fd/*; do readlink \"$f\" || true; done > '" + out.string() + "'"),
        {});
    ASSERT_EQ(second.waitFor(), 0);
    EXPECT_EQ(readFile(out).find(pipe), std::string::npos) << readFile(out);
    first.kill();
    first.waitFor();
}

TEST_F(ChildProcessPosix, ChildStartsWithNoBlockedOrIgnoredSignals) {
    // As in the program: termination signals blocked for the signal thread, SIGPIPE ignored.
    sigset_t blocked, saved;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    // Blocked signals stay blocked through fork and exec, and ignored ones stay ignored, so
    // without a reset in the child both settings would reach the program it runs.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &saved), 0);
    auto previousPipe = std::signal(SIGPIPE, SIG_IGN);
    auto previousXfsz = std::signal(SIGXFSZ, SIG_IGN);
    // Makes sure that something is ignored here; otherwise the zero expected of the child would
    // prove nothing.
    ASSERT_NE(statusField(getpid(), "SigIgn"), "0000000000000000");

    ChildProcess child({"sleep", "30"}, {});
    // Read the child's status once it has become sleep.
    const auto deadline = Clock::now() + milliseconds(5000);
    // Before exec the child is still a copy of this program under its name, and its signal
    // settings may not be the final ones.
    while (statusField(child.pid(), "Name") != "sleep" && Clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(10));
    }
    const std::string sigBlk = statusField(child.pid(), "SigBlk");
    const std::string sigIgn = statusField(child.pid(), "SigIgn");
    child.kill();
    child.waitFor();

    // Our own settings are restored before the checks, so later tests in this process do not run
    // with them changed.
    std::signal(SIGPIPE, previousPipe);
    std::signal(SIGXFSZ, previousXfsz);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);

    // The fields are hexadecimal masks with one bit per signal, the lowest for signal 1. An
    // ignored SIGPIPE, number 13, would show as 1000.
    EXPECT_EQ(std::stoull(sigBlk, nullptr, 16), 0u) << sigBlk;
    EXPECT_EQ(std::stoull(sigIgn, nullptr, 16), 0u) << sigIgn;
}

// The search path is walked as the shell walks it: a directory where the program is missing or
// may not be run is passed over; with no runnable match the start fails.
TEST_F(ChildProcessPosix, TheProgramIsLookedUpOnTheSearchPath) {
    const auto first = dir / "first";
    const auto second = dir / "second";
    std::filesystem::create_directories(first);
    std::filesystem::create_directories(second);
    // The two scripts of the same name exit with 5 and 7, so the status tells which directory the
    // program came from.
    velkorin::testing::writeFile(first / "velkorin-probe", "#!/bin/sh\nexit 5\n");
    std::filesystem::permissions(first / "velkorin-probe", std::filesystem::perms::owner_read);
    velkorin::testing::writeFile(second / "velkorin-probe", "#!/bin/sh\nexit 7\n");
    std::filesystem::permissions(second / "velkorin-probe", std::filesystem::perms::owner_all);
    velkorin::testing::writeFile(first / "velkorin-only-readable", "#!/bin/sh\nexit 5\n");
    std::filesystem::permissions(first / "velkorin-only-readable",
                                 std::filesystem::perms::owner_read);

    // Copied into a string because the pointer from getenv may not outlast the setenv below.
    const std::string savedPath = std::getenv("PATH");
    const std::string path =
        (dir / "missing").string() + ":" + first.string() + ":" + second.string() + ":" + savedPath;
    setenv("PATH", path.c_str(), 1);
    int status = -1;
    std::string notRunnable;
    // The status is stored before the second start, which is expected to throw. Catching the error
    // here also lets the search path be restored before anything is checked.
    try {
        ChildProcess child({"velkorin-probe"}, {});
        status = child.waitFor();
        ChildProcess refused({"velkorin-only-readable"}, {});
    } catch (const SystemError& e) {
        notRunnable = e.what();
    }
    setenv("PATH", savedPath.c_str(), 1);
    EXPECT_EQ(status, 7);
    // No execute bit at all stops root too.
    EXPECT_EQ(notRunnable, "Cannot run program \"velkorin-only-readable\": Permission denied");

    // The old search path is back and lacks this directory, so the start works because a name with
    // a slash is used as a path and not looked up.
    ChildProcess byPath({(second / "velkorin-probe").string()}, {});
    EXPECT_EQ(byPath.waitFor(), 7);
}

TEST_F(ChildProcessPosix, AMissingProgramFailsToStart) {
    try {
        ChildProcess child({"velkorin-no-such-program", "-x"}, {});
        FAIL() << "started " << child.pid();
    } catch (const SystemError& e) {
        EXPECT_STREQ(e.what(),
                     "Cannot run program \"velkorin-no-such-program\": No such file or directory");
    }
}

}  // namespace
}  // namespace velkorin::platform
