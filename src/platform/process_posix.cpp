#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/exit_hooks.hpp"
#include "platform/system_error.hpp"

namespace velkorin::platform {
namespace {

std::string startFailure(const std::string& program, int error) {
    return "Cannot run program \"" + program + "\": " + std::strerror(error);
}

// Our environment with the entries set, each replacing an inherited entry of its name.
std::vector<std::string> childEnvironment(const std::map<std::string, std::string>& entries) {
    std::vector<std::string> out;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string name(text.substr(0, text.find('=')));
        if (entries.find(name) == entries.end()) {
            out.emplace_back(text);
        }
    }
    for (const auto& [name, value] : entries) {
        out.push_back(name + "=" + value);
    }
    return out;
}

std::vector<char*> nullTerminated(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (std::string& s : strings) {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

int decodeStatus(int status) {
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

// Where the child may be found: the program itself when it names a path, else each directory
// of our search path in turn (an empty entry is the working directory), as execvp looks.
std::vector<std::string> candidatePaths(const std::string& program) {
    if (program.find('/') != std::string::npos) {
        return {program};
    }
    const char* path = std::getenv("PATH");
    const std::string_view dirs = path != nullptr ? path : "/bin:/usr/bin";
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = dirs.find(':', start);
        const std::string_view dir = dirs.substr(start, colon - start);
        out.push_back(dir.empty() ? program : std::string(dir) + "/" + program);
        if (colon == std::string_view::npos) {
            return out;
        }
        start = colon + 1;
    }
}

// Everything the child needs between fork and exec, made beforehand: the child may only make
// calls that are safe after a fork in a threaded process, so it allocates nothing.
struct ChildStart {
    pid_t parent;
    int stdinReadEnd;
    int reportWriteEnd;  // closes on exec; carries errno when no exec succeeded
    sigset_t keepIgnored;
    std::vector<char*> candidates;
    char** argv;
    char** envp;
};

[[noreturn]] void reportAndExit(const ChildStart& s, int error) {
    while (::write(s.reportWriteEnd, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

// The child side of the start, up to exec.
[[noreturn]] void startChild(const ChildStart& s) {
    // No ssh of ours may outlive us, however we end (SIGKILL included): the system ends the
    // child when the thread that started it ends. If we are gone already, there is no one left
    // to stop it.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
        reportAndExit(s, errno);
    }
    if (getppid() != s.parent) {
        ::_exit(127);
    }
    // Every signal at its default action, but those our caller chose to ignore; none blocked.
    for (int signo = 1; signo < NSIG; ++signo) {
        if (signo == SIGKILL || signo == SIGSTOP) {
            continue;
        }
        struct sigaction action {};
        action.sa_handler = sigismember(&s.keepIgnored, signo) == 1 ? SIG_IGN : SIG_DFL;
        sigemptyset(&action.sa_mask);
        sigaction(signo, &action, nullptr);  // fails only for the C library's own signals
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (s.stdinReadEnd == STDIN_FILENO) {
        fcntl(STDIN_FILENO, F_SETFD, 0);
    } else if (dup2(s.stdinReadEnd, STDIN_FILENO) < 0) {
        reportAndExit(s, errno);
    }
    bool denied = false;
    for (char* path : s.candidates) {
        execve(path, s.argv, s.envp);
        switch (errno) {
            case EACCES:
                denied = true;
                break;
            case ENOENT:
            case ENOTDIR:
            case ESTALE:
            case ENODEV:
            case ETIMEDOUT:
                break;
            default:
                reportAndExit(s, errno);
        }
    }
    reportAndExit(s, denied ? EACCES : ENOENT);
}

// A pipe whose two ends close on exec; false with errno set when none could be made.
bool makePipe(UniqueFd (&ends)[2]) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    ends[0] = UniqueFd(fds[0]);
    ends[1] = UniqueFd(fds[1]);
    return true;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environmentEntries) {
    refuseNulText(arguments, environmentEntries);
    const std::string program = arguments.empty() ? std::string() : arguments.front();
    if (program.empty()) {
        throw SystemError(startFailure(program, ENOENT));
    }
    std::vector<std::string> argStrings = arguments;
    std::vector<std::string> envStrings = childEnvironment(environmentEntries);
    std::vector<std::string> pathStrings = candidatePaths(program);
    std::vector<char*> argv = nullTerminated(argStrings);
    std::vector<char*> envp = nullTerminated(envStrings);

    ChildStart start{};
    start.parent = getpid();
    start.argv = argv.data();
    start.envp = envp.data();
    for (std::string& path : pathStrings) {
        start.candidates.push_back(path.data());
    }
    sigemptyset(&start.keepIgnored);
    for (int signo = 1; signo < NSIG; ++signo) {
        if (ExitHooks::ignoredAtStart(signo)) {
            sigaddset(&start.keepIgnored, signo);
        }
    }

    // All ends close on exec, so no later child inherits them; the child's dup2 gives it its own
    // copy of the read end as standard input.
    UniqueFd input[2];
    UniqueFd report[2];
    if (!makePipe(input) || !makePipe(report)) {
        throw SystemError(startFailure(program, errno));
    }
    start.stdinReadEnd = input[0].get();
    start.reportWriteEnd = report[1].get();
    pid_ = fork();
    if (pid_ == 0) {
        startChild(start);
    }
    const int forkError = errno;
    input[0].close();
    report[1].close();
    int error = pid_ < 0 ? forkError : 0;
    if (pid_ > 0) {
        // Nothing to read once the exec has closed the report pipe; errno when it failed.
        ssize_t n;
        do {
            n = ::read(report[0].get(), &error, sizeof error);
        } while (n < 0 && errno == EINTR);
        if (n != static_cast<ssize_t>(sizeof error)) {
            error = 0;
        }
    }
    if (error != 0) {
        if (pid_ > 0) {
            int status;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        throw SystemError(startFailure(program, error));
    }
    stdinWriteEnd_ = std::move(input[1]);
}

ChildProcess::~ChildProcess() {
    std::lock_guard lock(mutex_);
    if (!exitStatus_) {
        ::kill(pid_, SIGKILL);
        reapLocked();
    }
}

bool ChildProcess::alive() {
    std::lock_guard lock(mutex_);
    if (exitStatus_) {
        return false;
    }
    siginfo_t info{};
    // WNOWAIT leaves an exited child to waitFor; si_pid stays 0 while it runs.
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        return false;
    }
    return info.si_pid == 0;
}

int ChildProcess::waitFor() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (exitStatus_) {
                return *exitStatus_;
            }
        }
        // Wait without the lock, so that kill() can reach the child meanwhile; the child stays
        // a zombie, its pid ours, until it is reaped under the lock.
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 &&
            errno == EINTR) {
            continue;
        }
        std::lock_guard lock(mutex_);
        if (!exitStatus_) {
            reapLocked();
        }
        return *exitStatus_;
    }
}

void ChildProcess::kill() {
    std::lock_guard lock(mutex_);
    if (!exitStatus_) {
        ::kill(pid_, SIGKILL);
    }
}

void ChildProcess::reapLocked() {
    int status = 0;
    pid_t rc;
    do {
        rc = waitpid(pid_, &status, 0);
    } while (rc < 0 && errno == EINTR);
    // A child that the system reaped on its own leaves no status to show.
    exitStatus_ = rc == pid_ ? decodeStatus(status) : -1;
    stdinWriteEnd_.close();
}

}  // namespace velkorin::platform
