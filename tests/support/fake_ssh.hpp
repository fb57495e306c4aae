#pragma once

#include <sys/types.h>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace velkorin::testing {

// A program named `ssh` (`ssh.exe` when velkorin.exe is under test) in a directory of its own,
// to put first on PATH. Each run records, under its number (1, 2, ...), its pid (on Windows the
// Linux pid of the wine process that runs it), its argument vector, the askpass entries of its
// environment, the askpass script's access (mode bits; on Windows its access list), content and
// what the script printed, in a state directory apart from the program's TMPDIR; then it exits
// as planned for that run. A run beyond the plan stays alive (for at most 30 seconds) until it
// is killed. At the end every run must have ended.
class FakeSsh {
  public:
    struct Run {
        int exitStatus = 0;
        std::chrono::milliseconds duration{0};
        bool stayAlive = false;
    };
    static Run exitAfter(int exitStatus, std::chrono::milliseconds duration) {
        return {exitStatus, duration, false};
    }
    static Run stayAlive() { return {0, std::chrono::milliseconds(0), true}; }

    FakeSsh();
    ~FakeSsh();
    FakeSsh(const FakeSsh&) = delete;
    FakeSsh& operator=(const FakeSsh&) = delete;

    // The directory that holds `ssh`.
    std::string binDir() const { return bin_.str(); }

    void plan(const std::vector<Run>& runs) const;

    // How many runs have started so far.
    int runCount() const;

    pid_t pid(int run) const;
    std::vector<std::string> arguments(int run) const;
    // The entry's value; absent when the run's environment did not hold it.
    std::optional<std::string> environment(int run, const std::string& name) const;
    // The run's whole environment as the system handed it over, "NAME=value" each, in order.
    std::vector<std::string> environmentBlock(int run) const;
    // On Windows the console that the run had: "hidden console", "console window" or "no
    // console"; empty on Linux.
    std::string console(int run) const;
    // Octal permissions, e.g. "700"; on Windows the access list, e.g.
    // "O:S-1-...D:P(A;;FA;;;S-1-...)".
    std::string askpassMode(int run) const;
    std::string askpassScript(int run) const;  // the script's content during the run
    std::string askpassOutput(int run) const;  // what the script printed

    // Waits until the run has started and recorded everything; false after the timeout.
    bool waitForRun(int run, std::chrono::milliseconds timeout) const;

  private:
    std::string recorded(const std::string& what, int run) const;

    TempDir bin_{"velkorin-fake-ssh-bin-"};
    TempDir state_{"velkorin-fake-ssh-state-"};
};

// The askpass script that the program under test writes: the shell script, or on Windows the
// batch file.
const std::string& askpassScriptText();
// The pattern of its file name.
const std::string& askpassNamePattern();

// Checks that the run's askpass script gave ssh the secret. On Linux the fake ran it and
// recorded what it printed. Wine's cmd cannot run the batch file faithfully (it prints "echo("
// as "(" and expands "!" twice), so on Windows the check is the script's bytes and the secret
// in ssh's environment, where the script takes it from.
void expectAskpassGives(const FakeSsh& ssh, int run, const std::string& secret);

}  // namespace velkorin::testing
