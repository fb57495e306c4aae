/*
 * Runs programs under test in forked children with a chosen environment, user, limits and signal
 * state, and collects their output. RunningProgram prepares its strings and pointers before the
 * fork, and afterwards pump() alone reads the pipes, driven on the caller's thread by
 * waitForOutput() and wait(); wait() also reaps the child and fixes the result. Sandbox supplies
 * the options from its own directories and converts paths and command lines when the program is a
 * Windows one run through wine. The free functions watch other processes through /proc or probe
 * what the machine permits.
 */
#include "support/process_runner.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace velkorin::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

void makePipe(int fds[2]) {
    // With close-on-exec the original pipe ends vanish at execve, while the dup2 copies on 0 to 2
    // stay. Otherwise the program would hold the write end of its own input and never read an end
    // of file.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
}

// In a forked child: a mount namespace of its own, with the files bound over their targets.
// Only system calls, as befits a child of a threaded process.
bool bindPrivately(const std::vector<std::pair<const char*, const char*>>& files) {
    // A new namespace can still share mount events with the old one. Making the whole tree private
    // first keeps the binds below from showing up outside the child.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return false;
    }
    for (const auto& [target, source] : files) {
        if (::mount(source, target, nullptr, MS_BIND, nullptr) != 0) {
            return false;
        }
    }
    return true;
}

// Follows the shell's convention: exit 3 gives 3, and death by SIGKILL, signal 9, gives 128 + 9 =
// 137.
int decodeStatus(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

}  // namespace

RunningProgram::RunningProgram(const std::string& program, const RunOptions& options) {
    std::vector<std::string> argvStrings{program};
    argvStrings.insert(argvStrings.end(), options.args.begin(), options.args.end());
    std::map<std::string, std::string> environment = options.env;
    if (options.wine != nullptr && program.ends_with(".exe")) {
        // For a Windows program the session supplies both the command line and the environment;
        // the plain ones are dropped.
        const WineSession& session = options.wine->forRun(options.env);
        argvStrings = session.command(program, options.args);
        environment = session.environment(options.env);
    }
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : environment) {
        envStrings.push_back(name + "=" + value);
    }
    // The pointers refer into argvStrings and envStrings, so those must be complete before the
    // first is taken: a growing vector moves its strings, and short ones carry their characters
    // along.
    std::vector<char*> argv;
    for (auto& s : argvStrings) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& s : envStrings) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);

    // Built before the fork because the child of a threaded process must not allocate: another
    // thread may have held the heap's lock at that moment.
    std::vector<std::pair<const char*, const char*>> privateFiles;
    for (const auto& [target, source] : options.privateFiles) {
        privateFiles.emplace_back(target.c_str(), source.c_str());
    }

    int in[2], out[2], err[2];
    makePipe(in);
    makePipe(out);
    makePipe(err);
    pid_ = fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        sigset_t none;
        sigemptyset(&none);
        // The signal mask survives execve, so signals blocked in the forking thread would stay
        // blocked in the program.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // As from a shell: every signal at its default (the test process ignores SIGPIPE), but
        // those that the test has the caller ignore.
        for (int signo = 1; signo < NSIG; ++signo) {
            // Handlers fall back to the default at execve by themselves, but an ignored signal
            // stays ignored. The kernel refuses the change for SIGKILL and SIGSTOP, which does not
            // matter here.
            std::signal(signo, SIG_DFL);
        }
        for (int signo : options.ignoredSignals) {
            std::signal(signo, SIG_IGN);
        }
        if (options.fileSizeLimit) {
            // Soft and hard limit are equal. A write beyond the limit raises SIGXFSZ, or fails
            // with EFBIG when that signal is ignored.
            const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        // Mounting needs root, so it comes before the change of user.
        if (!privateFiles.empty() && !bindPrivately(privateFiles)) {
            _exit(125);
        }
        // The user id goes last: once it is given up, the process may no longer change its groups.
        // The chdir below then runs with the new user's rights.
        if (options.asUser && (::setgroups(0, nullptr) != 0 || ::setgid(*options.asUser) != 0 ||
                               ::setuid(*options.asUser) != 0)) {
            _exit(125);
        }
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) {
            _exit(126);
        }
        execve(argv[0], argv.data(), envp.data());
        // _exit skips the exit handlers and the stdio buffers copied from the test process, which
        // would otherwise be run or flushed twice. Exit code 125 means the setup failed, 126 the
        // working directory, 127 the program could not be started.
        _exit(127);
    }
    // The parent must drop the child's ends: while it held a write end of the output pipes,
    // reading them would never reach an end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    inFd_ = in[1];
    outFd_ = out[0];
    errFd_ = err[0];
    // Without a given input the pipe stays open, and the test feeds and closes it with
    // writeInput() and closeInput().
    if (options.input) {
        writeInput(*options.input);
        closeInput();
    }
}

// Repeats after short writes and interruptions. The result is false when the program no longer
// reads; this relies on the test process ignoring SIGPIPE, so that write fails with EPIPE instead
// of killing it.
bool RunningProgram::writeInput(const std::string& text) {
    std::size_t done = 0;
    while (inFd_ >= 0 && done < text.size()) {
        ssize_t n = write(inFd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done == text.size();
}

RunningProgram::~RunningProgram() {
    // Once finished_ is set the child has been reaped and its number may belong to another
    // process, so no signal is sent then. Otherwise the waitpid after the kill prevents a zombie.
    if (!finished_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        int status;
        waitpid(pid_, &status, 0);
    }
    closeInput();
    for (int fd : {outFd_, errFd_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void RunningProgram::closeInput() {
    if (inFd_ >= 0) {
        close(inFd_);
        // The -1 makes a second call harmless and ends the loop in writeInput().
        inFd_ = -1;
    }
}

void RunningProgram::stallOutput() {
    if (outFd_ < 0) {
        return;
    }
    // From here on pump() leaves standard output unread; a single read would make room in the pipe
    // again.
    stalled_ = true;
    // A write end of our own, opened on the pipe anew so that the program's end stays blocking.
    const std::string self = "/proc/self/fd/" + std::to_string(outFd_);
    const int fill = open(self.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fill < 0) {
        throw std::runtime_error("cannot open the output pipe for writing");
    }
    // Whole pages first, then single bytes into the last page.
    const std::string filler(4096, '\0');
    // A non-blocking pipe write of at most 4096 bytes goes in whole or not at all, so the
    // page-sized writes stop with up to a page free. Single bytes then fill it until not even one
    // fits.
    for (std::size_t chunk : {filler.size(), std::size_t{1}}) {
        while (write(fill, filler.data(), chunk) > 0) {
        }
    }
    close(fill);
}

void RunningProgram::pump(milliseconds slice) {
    pollfd fds[2];
    int count = 0;
    for (int fd : {outFd_, errFd_}) {
        // A stalled standard output is left out, while standard error is still read.
        if (fd >= 0 && !(stalled_ && fd == outFd_)) {
            fds[count++] = {fd, POLLIN, 0};
        }
    }
    if (count == 0) {
        return;
    }
    if (poll(fds, static_cast<nfds_t>(count), static_cast<int>(slice.count())) <= 0) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        // A hang-up can arrive while data is still in the pipe. Reading continues one buffer per
        // round, and only a read of 0 shows that the pipe is empty and closed.
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            continue;
        }
        char buffer[65536];
        ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        std::string& sink = fds[i].fd == outFd_ ? result_.out : result_.err;
        if (n > 0) {
            sink.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            int& fd = fds[i].fd == outFd_ ? outFd_ : errFd_;
            close(fd);
            // Marks the stream as finished, which takes it out of later rounds and lets wait() see
            // that both are drained.
            fd = -1;
        }
    }
}

// Searches everything collected on standard output since the start, so text that arrived earlier
// counts at once. It gives up early when both pipes are closed, as nothing more can come.
bool RunningProgram::waitForOutput(const std::string& text, milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (result_.out.find(text) == std::string::npos) {
        if (Clock::now() >= deadline || (outFd_ < 0 && errFd_ < 0)) {
            return result_.out.find(text) != std::string::npos;
        }
        pump(milliseconds(20));
    }
    return true;
}

void RunningProgram::signal(int signo) {
    // Meant for the time before wait() returns; after that the child has been reaped.
    kill(pid_, signo);
}

RunResult RunningProgram::wait(milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::optional<Clock::time_point> exitedAt;
    while (!finished_) {
        pump(milliseconds(20));
        if (!exitedAt) {
            int status;
            // Polled without blocking, because a program with a full output pipe can exit only if
            // pump() keeps emptying it between the checks.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                result_.exitCode = decodeStatus(status);
                exitedAt = Clock::now();
                // A stalled pipe is read after the exit as well, to collect what the program wrote
                // before the stall.
                stalled_ = false;
            }
        }
        // After the exit, read what is left; a grandchild holding the pipes open is not waited for.
        const bool drained = outFd_ < 0 && errFd_ < 0;
        if (exitedAt && (drained || Clock::now() - *exitedAt > milliseconds(500))) {
            finished_ = true;
        } else if (!exitedAt && Clock::now() >= deadline) {
            // The deadline applies only while the program runs. After the kill the exit code is
            // normally 137, and timedOut tells this apart from a kill by somebody else.
            kill(pid_, SIGKILL);
            int status;
            waitpid(pid_, &status, 0);
            result_.exitCode = decodeStatus(status);
            result_.timedOut = true;
            finished_ = true;
        }
    }
    // Removes the zero bytes stallOutput() put into the pipe. Zero bytes the program wrote to
    // standard output go too; standard error keeps its own.
    std::erase(result_.out, '\0');
    return result_;
}

RunResult runProgram(const std::string& program, const RunOptions& options) {
    RunningProgram running(program, options);
    return running.wait(options.timeout);
}

std::string privateFilesUnavailable() {
    if (::geteuid() != 0) {
        return "private files need root (a mount namespace of the run's own)";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        // Tried in a child because unshare would otherwise move the test process itself into the
        // new namespace. The empty file list tests just the namespace and the change to private
        // mounts.
        _exit(bindPrivately({}) ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return "no mount namespace of its own can be had here";
    }
    return "";
}

bool processGone(pid_t pid, milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Signal 0 delivers nothing and only checks for existence. A refusal with EPERM means the
        // process is there, so only ESRCH counts.
        if (::kill(pid, 0) != 0 && errno == ESRCH) {
            return true;
        }
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string fields;
        std::getline(stat, fields);
        // The command name sits in parentheses and may itself contain some, as in "123 (a) b) Z
        // 1", so the last one marks its end. State Z is a zombie: it has exited and only waits to
        // be reaped, which counts as gone.
        const auto close = fields.rfind(')');
        if (close != std::string::npos && fields.compare(close, 3, ") Z") == 0) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(10));
    }
}

bool blockedInWrite(pid_t pid, int fd, milliseconds timeout) {
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // What the descriptor refers to: a thread may write to it through a copy of its own
        // (wine writes to a standard handle through a duplicate of the Linux descriptor).
        std::error_code error;
        const std::filesystem::path target =
            std::filesystem::read_symlink(proc / "fd" / std::to_string(fd), error);
        // Each thread is checked, since any of them may be the one writing. If the process is gone
        // the listing is empty, and the answer is false at the deadline.
        for (const auto& task : std::filesystem::directory_iterator(proc / "task", error)) {
            std::ifstream in(task.path() / "syscall");
            long number = -1;
            std::string written;
            in >> number >> written;
            // The file holds the call number and its arguments in hexadecimal, the first being the
            // descriptor: "1 0x1a ..." on x86-64 is a write to descriptor 26. A running thread
            // shows a word in place of the number and is skipped.
            if (number != SYS_write || !written.starts_with("0x")) {
                continue;
            }
            const std::string other = std::to_string(std::stol(written, nullptr, 16));
            std::error_code ignored;
            // Two descriptors of one pipe have the same link text, such as pipe:[4711]. The check
            // for an empty target keeps two unreadable links from passing as equal.
            if (other == std::to_string(fd) ||
                (!target.empty() &&
                 std::filesystem::read_symlink(proc / "fd" / other, ignored) == target)) {
                return true;
            }
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(10));
    }
}

Sandbox::Sandbox() : pathPrefix_() {}

Sandbox::~Sandbox() {
    std::error_code error;
    // options() points TMPDIR at this directory, so temporary scripts of the runs appear here. The
    // error_code forms keep the walk from throwing out of a destructor.
    for (std::filesystem::directory_iterator it(cwd_.path(), error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().filename().string().starts_with("velkorin-askpass-")) {
            ADD_FAILURE() << "askpass script left behind: " << it->path();
        }
    }
}

void Sandbox::writeHomeEnv(const std::string& content) const {
    writeFile(home_.path() / ".velkorin" / ".env", content);
}

std::filesystem::path Sandbox::sessionPath() const {
    return home_.path() / ".velkorin" / "session.json";
}

void Sandbox::writeSession(const std::string& content) const {
    writeFile(sessionPath(), content);
}

RunOptions Sandbox::options(std::vector<std::string> args, std::optional<std::string> input) const {
    RunOptions options;
    options.args = std::move(args);
    options.input = std::move(input);
    options.cwd = cwd_.str();
    options.env["HOME"] = home_.str();
    // The prefix is joined without a separator, so one that is not empty must bring its own
    // trailing colon.
    options.env["PATH"] = pathPrefix_ + "/usr/local/bin:/usr/bin:/bin";
    options.env["TZ"] = "UTC";
    options.env["TMPDIR"] = cwd_.str();
    // Applied last, so a test's own variables replace the defaults above. Nothing is inherited
    // from the test process.
    for (const auto& [name, value] : extraEnv_) {
        options.env[name] = value;
    }
    if (testingWindows()) {
        // A pointer to the member: the options must not outlive this Sandbox.
        options.wine = &wine_;
    }
    return options;
}

std::string Sandbox::shownPath(const std::filesystem::path& path) const {
    if (!testingWindows()) {
        return path.string();
    }
    // With the home at /tmp/h, /tmp/h/.velkorin/.env becomes .velkorin/.env and is shown below the
    // user folder with backslashes. A path outside begins with two dots and goes through
    // windowsPath() instead.
    const std::filesystem::path relative = path.lexically_relative(home_.path());
    if (relative.empty() || relative.begin()->string() == "..") {
        return windowsPath(path);
    }
    std::string shown = wine_.forRun(options({}).env).userFolder();
    for (const auto& part : relative) {
        if (part != ".") {
            shown += "\\" + part.string();
        }
    }
    return shown;
}

std::filesystem::path Sandbox::linuxPath(const std::string& shown) const {
    if (!testingWindows()) {
        return shown;
    }
    const std::string userFolder = wine_.forRun(options({}).env).userFolder();
    std::string rest = shown;
    std::filesystem::path base;
    // The backslash belongs to the comparison, so a sibling folder whose name merely begins like
    // the user folder does not match.
    if (shown.starts_with(userFolder + "\\") || shown == userFolder) {
        base = home_.path();
        rest = shown.substr(userFolder.size());
    } else if (shown.starts_with("Z:\\")) {
        base = "/";
        // Z:\tmp\a leaves \tmp\a, which becomes tmp/a below and /tmp/a once joined to the root.
        rest = shown.substr(2);
    }
    std::ranges::replace(rest, '\\', '/');
    // Joining an absolute path would discard the base, so leading slashes must go first.
    while (rest.starts_with('/')) {
        rest.erase(0, 1);
    }
    return base.empty() ? std::filesystem::path(rest) : base / rest;
}

std::string Sandbox::windowsAccess(const std::filesystem::path& path) const {
    TempDir bin("velkorin-show-access-");
    const std::filesystem::path tool = bin.path() / "show-access.exe";
    std::filesystem::copy_file(VELKORIN_FAKE_SSH_EXE, tool);
    const RunResult r = runProgram(tool.string(), options({windowsPath(path)}));
    // Only the first line is the answer; output without a line end is returned whole.
    return r.out.substr(0, r.out.find('\n'));
}

// Applies the wine translation early, for a program that a shell will start: RunningProgram looks
// only at the name of what it starts itself, which would be the shell. Clearing run.wine marks the
// translation as done, and run.env becomes the session's.
std::vector<std::string> Sandbox::commandWords(const std::string& program, RunOptions& run) const {
    std::vector<std::string> words{program};
    words.insert(words.end(), run.args.begin(), run.args.end());
    if (run.wine != nullptr && program.ends_with(".exe")) {
        const WineSession& session = run.wine->forRun(run.env);
        words = session.command(program, run.args);
        run.env = session.environment(run.env);
        run.wine = nullptr;
    }
    return words;
}

RunOptions Sandbox::shellOptions(const std::string& script, const std::string& program) const {
    RunOptions run = options({});
    const std::vector<std::string> words = commandWords(program, run);
    // The word after the script becomes $0, so the program and its arguments arrive as $1 onwards
    // and a script can start them unchanged with "$@". The caller must run these options with a
    // shell.
    run.args = {"-c", script, "sh"};
    run.args.insert(run.args.end(), words.begin(), words.end());
    return run;
}

std::string Sandbox::shellCommand(const std::string& program,
                                  const std::vector<std::string>& args) const {
    RunOptions run = options(args);
    const std::vector<std::string> words = commandWords(program, run);
    std::string line;
    for (const auto& [name, value] : run.env) {
        // Assignments before the command apply to that command alone, as in HOME='/tmp/h'
        // 'program' 'arg'. The names are not quoted, because the shell would then no longer take
        // the word as an assignment.
        line += name + "=" + shellQuoted(value) + " ";
    }
    for (const std::string& word : words) {
        line += shellQuoted(word) + " ";
    }
    line.pop_back();
    return line;
}

std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char ch : text) {
        // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
        // added and a new one opened: it's becomes 'it'\''s'. Empty text gives '' and remains a
        // word of its own.
        out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    }
    return out + "'";
}

RunResult Sandbox::run(std::vector<std::string> args, std::optional<std::string> input) const {
    return runProgram(velkorinBinary(), options(std::move(args), std::move(input)));
}

}  // namespace velkorin::testing
