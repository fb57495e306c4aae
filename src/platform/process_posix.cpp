#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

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

// The spawn attributes and file actions, released on every way out.
class SpawnSetup {
  public:
    SpawnSetup(const std::string& program, int stdinReadEnd) {
        if (int rc = posix_spawnattr_init(&attr_); rc != 0) {
            throw SystemError(startFailure(program, rc));
        }
        if (int rc = posix_spawn_file_actions_init(&actions_); rc != 0) {
            posix_spawnattr_destroy(&attr_);
            throw SystemError(startFailure(program, rc));
        }
        // We block the termination signals for the signal thread and ignore SIGPIPE and
        // SIGXFSZ; a child inherits both unless told otherwise.
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        int rc = posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        if (rc == 0) {
            rc = posix_spawnattr_setsigmask(&attr_, &none);
        }
        if (rc == 0) {
            rc = posix_spawnattr_setsigdefault(&attr_, &all);
        }
        if (rc == 0) {
            rc = posix_spawn_file_actions_adddup2(&actions_, stdinReadEnd, STDIN_FILENO);
        }
        if (rc != 0) {
            release();
            throw SystemError(startFailure(program, rc));
        }
    }
    ~SpawnSetup() { release(); }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    const posix_spawnattr_t* attr() const { return &attr_; }
    const posix_spawn_file_actions_t* actions() const { return &actions_; }

  private:
    void release() {
        if (!released_) {
            posix_spawn_file_actions_destroy(&actions_);
            posix_spawnattr_destroy(&attr_);
            released_ = true;
        }
    }

    posix_spawnattr_t attr_{};
    posix_spawn_file_actions_t actions_{};
    bool released_ = false;
};

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environmentEntries) {
    const std::string program = arguments.empty() ? std::string() : arguments.front();
    if (program.empty()) {
        throw SystemError(startFailure(program, ENOENT));
    }
    std::vector<std::string> argStrings = arguments;
    std::vector<std::string> envStrings = childEnvironment(environmentEntries);
    std::vector<char*> argv = nullTerminated(argStrings);
    std::vector<char*> envp = nullTerminated(envStrings);

    // Both ends close on exec, so no later child inherits our end; the spawn's dup2 gives the
    // child its own copy of the read end as standard input.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw SystemError(startFailure(program, errno));
    }
    int rc;
    {
        SpawnSetup setup(program, fds[0]);
        rc = posix_spawnp(&pid_, program.c_str(), setup.actions(), setup.attr(), argv.data(),
                          envp.data());
    }
    ::close(fds[0]);
    if (rc != 0) {
        ::close(fds[1]);
        throw SystemError(startFailure(program, rc));
    }
    stdinWriteEnd_ = fds[1];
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
    if (stdinWriteEnd_ >= 0) {
        ::close(stdinWriteEnd_);
        stdinWriteEnd_ = -1;
    }
}

}  // namespace velkorin::platform
