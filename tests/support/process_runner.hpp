#pragma once

#include <sys/types.h>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/console_text.hpp"
#include "support/program_under_test.hpp"
#include "support/temp_dir.hpp"
#include "support/wine_session.hpp"

namespace velkorin::testing {

// What a finished run of the program left behind.
struct RunResult {
    int exitCode = -1;      // the exit status, or 128 + signal number
    bool timedOut = false;  // the run was killed at its deadline
    std::string out;
    std::string err;
};

struct RunOptions {
    std::vector<std::string> args;
    std::optional<std::string> input;  // written to stdin, then closed; stays open when absent
    std::map<std::string, std::string> env;
    std::string cwd;
    std::chrono::milliseconds timeout{20000};
    std::optional<unsigned long> fileSizeLimit;  // RLIMIT_FSIZE of the child, in bytes
    std::vector<int> ignoredSignals;             // ignored when the program starts, as nohup does
    // Files bound over system files (the path, and the file put over it) in a mount namespace of
    // the run's own, so that this run alone sees them; needs root (privateFilesUnavailable).
    std::map<std::string, std::string> privateFiles;
    // The user (and group) id that the run has, for a user without an entry of its own; root only.
    std::optional<unsigned> asUser;
    // Where a Windows program (*.exe) runs: a wine session for the run's HOME and TMPDIR, whose
    // environment the run's is turned into.
    WineSessions* wine = nullptr;
};

// A run of the built program that the test drives while it runs: output is collected in the
// background of each call, signals can be sent, and every wait is bounded.
class RunningProgram {
  public:
    RunningProgram(const std::string& program, const RunOptions& options);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    pid_t pid() const { return pid_; }

    // Reads output until stdout holds the text (true) or the time runs out (false).
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout);

    void signal(int signo);
    // From now on the program's stdout is a pipe that nobody reads, full to the brim: its next
    // write to stdout blocks. Reading resumes once the program has ended; the bytes that filled
    // the pipe (NUL, which the program never writes) are left out of the output.
    void stallOutput();
    // Writes to stdin while it is open; false when not all of the text went in.
    bool writeInput(const std::string& text);
    void closeInput();

    // Waits for the end; kills the process at the deadline.
    RunResult wait(std::chrono::milliseconds timeout);

    const std::string& out() const { return result_.out; }
    const std::string& err() const { return result_.err; }

  private:
    void pump(std::chrono::milliseconds slice);

    pid_t pid_ = -1;
    int inFd_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    bool finished_ = false;
    bool stalled_ = false;
    RunResult result_;
};

// Runs a program to its end.
RunResult runProgram(const std::string& program, const RunOptions& options);

// A fresh HOME and working directory for one black-box test; runs the built velkorin there with
// a minimal environment (PATH, HOME, TZ=UTC, TMPDIR the working directory), nothing inherited
// from the test's own. A Windows program runs in a wine session whose %USERPROFILE% is the home
// and %TEMP% the working directory, and whose Windows search path begins with the directories
// put first on PATH. At the end no askpass script may be left in the temporary directory.
class Sandbox {
  public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const TempDir& home() const { return home_; }
    const TempDir& cwd() const { return cwd_; }

    // Directories put first on PATH (for a fake ssh).
    void prependPath(const std::string& dir) { pathPrefix_ = dir + ":" + pathPrefix_; }
    void setEnv(const std::string& name, const std::string& value) { extraEnv_[name] = value; }

    // ~/.velkorin/.env, and the session file.
    void writeHomeEnv(const std::string& content) const;
    void writeSession(const std::string& content) const;
    std::filesystem::path sessionPath() const;

    RunOptions options(std::vector<std::string> args, std::optional<std::string> input = "") const;
    RunResult run(std::vector<std::string> args, std::optional<std::string> input = "") const;

    // The path as the program under test names it in its messages: a path under the home in
    // the user folder of its wine session on Windows.
    std::string shownPath(const std::filesystem::path& path) const;
    // The Linux path of a path as the program names it, the other way round.
    std::filesystem::path linuxPath(const std::string& shown) const;

    // The access list of a file as the Windows program's session reads it (a security
    // descriptor, see ownerAlone); Windows only.
    std::string windowsAccess(const std::filesystem::path& path) const;

    // Options that run the shell script with the command words of the program (the wine loader
    // and velkorin.exe for Windows) as "$@", in the program's environment.
    RunOptions shellOptions(const std::string& script, const std::string& program) const;

    // The shell command line that runs the program with the arguments in its environment (the
    // entries as assignments before the command words), for a terminal to run.
    std::string shellCommand(const std::string& program,
                             const std::vector<std::string>& args) const;

  private:
    // The command words of the program with the run's arguments; for a Windows program the
    // run's environment becomes its wine session's, so that it holds all the program needs.
    std::vector<std::string> commandWords(const std::string& program, RunOptions& run) const;

    TempDir home_{"velkorin-home-"};
    TempDir cwd_{"velkorin-cwd-"};
    std::string pathPrefix_;
    std::map<std::string, std::string> extraEnv_;
    // Declared last, so that the sessions end before the directories go.
    mutable WineSessions wine_;
};

// The text quoted for a POSIX shell.
std::string shellQuoted(const std::string& text);

// Why a run cannot have private files here (not root, no mount namespaces); empty when it can.
std::string privateFilesUnavailable();

// True once the process no longer exists or is a zombie that its new parent has not reaped;
// false when it still runs at the deadline.
bool processGone(pid_t pid, std::chrono::milliseconds timeout);

// Whether a thread of the process is blocked in a write to the descriptor (or to a copy of it),
// waited for until the time runs out.
bool blockedInWrite(pid_t pid, int fd, std::chrono::milliseconds timeout);

}  // namespace velkorin::testing
