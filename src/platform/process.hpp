#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include "platform/unique_fd_posix.hpp"
#endif

namespace velkorin::platform {

// A child process: a program found on the search path, with standard output and standard error
// shared with this process and standard input a pipe that stays open, and is never written to,
// until the child has been reaped. The child starts with no blocked signals and every signal at
// its default action, whatever this process blocks or ignores, except the signals that our own
// caller left ignored (ExitHooks::ignoredAtStart), which stay ignored in the child too.
//
// The child never outlives this process, however it ends (SIGKILL included): the system ends it
// (SIGKILL) when the thread that started it ends, so start children from a thread that lasts as
// long as the process, the main thread. On Windows a job ends it with what it started, unless a
// job of our caller's allows no nesting: then kill() and the destructor end the child alone, and
// a hard end of this process leaves it running.
//
// One thread waits for the child; any thread may test it or end it. A child that has been reaped
// is never signalled, since its process id may then belong to a stranger.
class ChildProcess {
  public:
    // Starts arguments[0] from the search path with the arguments, in a copy of this process's
    // environment in which the given entries are set (replacing inherited ones of the same
    // name); this process's environment stays as it is. A child that cannot be started raises
    // SystemError ("Cannot run program \"ssh\": No such file or directory").
    ChildProcess(const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environmentEntries);

    // A child still running is ended forcibly and reaped.
    ~ChildProcess();

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The system's id of the child.
    int pid() const { return pid_; }

    // Whether the child has not exited yet.
    bool alive();

    // Waits for the child to exit and returns its exit status; 128 + the signal number for a
    // child ended by a signal (on Windows its exit code, 1 after kill()). Later calls return the
    // same status at once.
    int waitFor();

    // Ends the child forcibly (SIGKILL; on Windows the child's job, with what it started) without
    // waiting for it; nothing happens once it has been reaped.
    void kill();

  private:
    // The constructor's first step: an argument or an entry's name or value that holds a NUL,
    // which the system would cut there, raises SystemError as a start that failed.
    static void refuseNulText(const std::vector<std::string>& arguments,
                              const std::map<std::string, std::string>& environmentEntries);

    // Reaps the child, which has exited; the mutex is held.
    void reapLocked();

    std::mutex mutex_;
    int pid_ = -1;
#ifdef _WIN32
    void* process_ = nullptr;     // HANDLE; kept open until destroyed, so the id stays ours
    void* job_ = nullptr;         // HANDLE of the child's kill-on-close job; none when refused
    void* stdinWrite_ = nullptr;  // HANDLE
    // Ends the child's job, or the child when it is in none of ours; the mutex is held.
    void endLocked();
#else
    UniqueFd stdinWriteEnd_;  // closed once the child has been reaped
#endif
    std::optional<int> exitStatus_;  // set once the child has been reaped
};

}  // namespace velkorin::platform
