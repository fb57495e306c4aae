#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "support/console_text.hpp"
#include "support/local_listener.hpp"
#include "support/process_runner.hpp"

namespace velkorin::testing {
namespace {

using std::chrono::milliseconds;

// An absolute path, because sshd refuses to start when it is called by a bare name.
const char* const SSHD = "/usr/sbin/sshd";

// The command goes through the shell, so callers must quote their arguments. The result is the raw
// status of std::system, where 0 means success.
int runQuietly(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

// A listening socket on 127.0.0.1 with a port the system chose.
int listenOnLoopback(int& port) {
    // SOCK_CLOEXEC keeps the descriptor out of the programs that the tests start; an inherited
    // copy would hold the port open after close.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 16) != 0) {
        close(fd);
        return -1;
    }
    // The address was bound with port 0, so the real number is known only after bind and has to be
    // asked for.
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// Lets the system pick a port and gives the socket up at once, so that another program can bind
// the number.
int freePort() {
    int port = 0;
    int fd = listenOnLoopback(port);
    close(fd);
    return port;
}

bool portAccepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    // A completed connect is enough; nothing is sent or read.
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// Reads what a connection to the port gives back within the time.
std::string readFrom(int port, milliseconds timeout) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    std::string bytes;
    // A refused connection gives an empty string, just like a peer that sends nothing.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            // Waits in slices of 100 ms, so a silent peer holds the loop at most that long past
            // the deadline.
            if (poll(&p, 1, 100) <= 0) {
                continue;
            }
            char buffer[256];
            ssize_t n = read(fd, buffer, sizeof buffer);
            // End of stream ends the read early; a service that closes after its greeting does not
            // cost the full timeout.
            if (n <= 0) {
                break;
            }
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    return bytes;
}

// The local service behind the tunnel: answers every connection with a fixed greeting. It
// listens where the local port check looks: the first address of "localhost".
class GreetingService {
  public:
    explicit GreetingService(std::string greeting) : greeting_(std::move(greeting)) {
        const SocketAddress address = firstLocalhostAddress();
        fd_ = socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
        SocketAddress bound = address;
        // The tests run in order and stop at the first failure, so bind never sees a bad
        // descriptor. getsockname comes last because it needs the bound socket.
        if (fd_ < 0 ||
            bind(fd_, reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0 ||
            listen(fd_, 16) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&bound.storage), &bound.length) != 0) {
            throw std::runtime_error("cannot listen on localhost");
        }
        // "localhost" may resolve to IPv6 first, and the port is read through the structure of the
        // family in use.
        port_ = bound.family() == AF_INET6
                    ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound.storage)->sin6_port)
                    : ntohs(reinterpret_cast<sockaddr_in*>(&bound.storage)->sin_port);
        // Started last, once the descriptor and the greeting that the thread reads are in place.
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                // The timeout is what lets the loop see stop_ when no client comes.
                if (poll(&p, 1, 100) <= 0) {
                    continue;
                }
                int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) {
                    (void)!write(client, greeting_.data(), greeting_.size());
                    // Closing after the greeting gives the reader its end of stream.
                    close(client);
                }
            }
        });
    }
    ~GreetingService() {
        // The order matters: the flag ends the loop, join waits for it, and only then is the
        // descriptor closed. Closed earlier, its number could be reused while the thread still
        // polls it.
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    int port() const { return port_; }

  private:
    std::string greeting_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A real OpenSSH server on 127.0.0.1 with its own host key and one local account whose password
// is the session's personal access token. Needs root for the account.
class SshServer {
  public:
    SshServer(const std::string& account, const std::string& password) : account_(account) {
        // The port comes first because the configuration, the known_hosts entry and the start
        // below all use it.
        port_ = freePort();
        const auto key = dir_.path() / "host_ed25519";
        runQuietly("ssh-keygen -q -t ed25519 -N '' -f " + key.string());
        // Some builds of sshd use this as their privilege separation directory and do not start
        // without it.
        std::filesystem::create_directories("/run/sshd");
        // Password login is the only way in that the test uses, and "remote" permits the remote
        // forwards that the tunnel needs but no local ones.
        writeFile(dir_.path() / "sshd_config",
                  "ListenAddress 127.0.0.1\nPort " + std::to_string(port_) + "\nHostKey " +
                      key.string() + "\nPidFile " + (dir_.path() / "sshd.pid").string() +
                      "\nUsePAM no\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
                      "AllowTcpForwarding remote\nPermitRootLogin no\n");
        // Clears an account of the same name left by an earlier run; failure is the normal case
        // and is ignored.
        runQuietly("userdel " + account_);
        // The password is set only if the account was created. It stands inside single quotes in
        // the shell, so it may hold spaces but no single quote.
        created_ = runQuietly("useradd -M -s /bin/sh " + account_) == 0 &&
                   runQuietly("echo '" + account_ + ":" + password + "' | chpasswd") == 0;
        // The host key is new on each run, and an old entry for the same port would make ssh
        // report a changed key.
        forgetHostKey();
        start();
    }
    ~SshServer() {
        // The server goes first, because userdel refuses an account that still has running
        // processes.
        stop();
        forgetHostKey();
        if (created_) {
            runQuietly("userdel " + account_);
        }
    }
    // Asks the port afresh on each call, so it also tells whether a restart worked.
    bool ready() const { return created_ && portAccepts(port_); }
    int port() const { return port_; }

    // The server goes away with every connection it holds, as when its machine restarts: the
    // listening process and each session process under it are killed.
    void stop() {
        // Makes a second call harmless, as when the destructor follows an explicit stop.
        if (!sshd_) {
            return;
        }
        // The sessions are collected while the listener still lives. Once it dies they get another
        // parent and can no longer be found below it.
        for (pid_t session : descendantsOf(sshd_->pid())) {
            kill(session, SIGKILL);
        }
        sshd_.reset();
    }

    // Listening again on the same port, with the same host key.
    void start() {
        RunOptions options;
        // -D keeps sshd in the foreground, so the pid of the started program is the listener's own
        // and the sessions are its descendants. -e sends its log to stderr.
        options.args = {"-D", "-e", "-f", (dir_.path() / "sshd_config").string()};
        options.env["PATH"] = "/usr/sbin:/usr/bin:/bin";
        sshd_ = std::make_unique<RunningProgram>(SSHD, options);
        const auto deadline = std::chrono::steady_clock::now() + milliseconds(10000);
        // Gives up quietly after ten seconds; callers find out through ready().
        while (!portAccepts(port_) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(milliseconds(50));
        }
    }

  private:
    // Every process below the one, from the parent field of /proc/<pid>/stat.
    static std::vector<pid_t> descendantsOf(pid_t root) {
        // Builds a map from parent to children in one pass over /proc, then walks it from the root
        // with a stack. The root itself is not part of the result.
        std::map<pid_t, std::vector<pid_t>> children;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            // Process directories have names of digits only; the rest of /proc is passed over.
            if (name.find_first_not_of("0123456789") != std::string::npos) {
                continue;
            }
            const std::string stat = readFile(entry.path() / "stat");
            // The command name stands in brackets and may hold spaces or brackets itself, so the
            // last one is the true end. In "12 (a) b) S 7" the text from two characters on is "S
            // 7": state S, parent 7.
            const auto close = stat.rfind(')');
            if (close == std::string::npos) {
                continue;
            }
            std::istringstream fields(stat.substr(close + 2));
            std::string state;
            pid_t parent = 0;
            fields >> state >> parent;
            children[parent].push_back(std::stoi(name));
        }
        std::vector<pid_t> found;
        std::vector<pid_t> pending = {root};
        while (!pending.empty()) {
            const pid_t pid = pending.back();
            pending.pop_back();
            for (pid_t child : children[pid]) {
                found.push_back(child);
                pending.push_back(child);
            }
        }
        return found;
    }

    // ssh records host keys in the real user's known_hosts, whatever HOME says.
    void forgetHostKey() {
        // known_hosts writes a port other than 22 as [host]:port. The single quotes keep the shell
        // from taking the brackets as a pattern.
        runQuietly("ssh-keygen -R '[127.0.0.1]:" + std::to_string(port_) + "'");
    }

    // Declared before sshd_ and therefore destroyed after it, so the configuration and key outlast
    // the server.
    TempDir dir_{"velkorin-sshd-"};
    std::string account_;
    int port_ = 0;
    bool created_ = false;
    std::unique_ptr<RunningProgram> sshd_;
};

// Finds the ssh clients that log in to the account by reading the command line of every process.
std::vector<pid_t> sshProcessesFor(const std::string& account) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::string cmdline = readFile(entry.path() / "cmdline");
        // The arguments are separated by NUL bytes; as spaces they can be searched like one line.
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        // The space after "ssh" keeps out the server's own processes, whose names start with
        // "sshd".
        if (cmdline.starts_with("ssh ") &&
            cmdline.find(account + "@127.0.0.1") != std::string::npos) {
            found.push_back(std::stoi(name));
        }
    }
    return found;
}

TEST(SshTunnel, CarriesTheLocalServiceThroughARealSshServer) {
    VELKORIN_LINUX_ONLY("a Windows program under wine gets no handle for a Linux ssh");
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to create the SSH account";
    }
    if (!std::filesystem::exists(SSHD) || runQuietly("command -v ssh") != 0) {
        GTEST_SKIP() << "needs OpenSSH (sshd and ssh)";
    }
    const std::string tunnelName = "velk";
    const std::string keygen = "e2e" + std::to_string(getpid() % 100000);
    const std::string account = tunnelName + "-" + keygen;
    const std::string pat = "pat-e2e secret";
    SshServer server(account, pat);
    ASSERT_TRUE(server.ready()) << "sshd did not start";
    GreetingService service("hello through the tunnel\n");

    Sandbox sandbox;
    sandbox.writeHomeEnv(
        "VELKORIN_SERVER_URL=http://127.0.0.1:" + std::to_string(freePort()) +
        "\nVELKORIN_SSH_HOST=127.0.0.1\nVELKORIN_SSH_PORT=" + std::to_string(server.port()) + "\n");
    sandbox.writeSession(R"({"username":"ann","pat":")" + pat + R"(","token":"other"})");
    RunningProgram velkorin(velkorinBinary(), sandbox.options({"tunnel", "connect", "--tunnel-name",
                                                               tunnelName, "--keygen", keygen, "-p",
                                                               std::to_string(service.port())},
                                                              std::nullopt));

    // The remote port of the n-th forward, as ssh reports it on stderr; 0 when none came in time.
    const auto allocatedPort = [&velkorin](std::size_t n) {
        const std::regex allocated("Allocated port ([0-9]+)");
        const auto deadline = std::chrono::steady_clock::now() + milliseconds(20000);
        for (;;) {
            const std::string err = velkorin.err();
            auto found = std::sregex_iterator(err.begin(), err.end(), allocated);
            for (std::size_t i = 1; found != std::sregex_iterator(); ++found, ++i) {
                if (i == n) {
                    return std::stoi((*found)[1]);
                }
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return 0;
            }
            velkorin.waitForOutput("\x01never", milliseconds(100));
        }
    };
    const int remotePort = allocatedPort(1);
    ASSERT_NE(remotePort, 0) << "stdout:\n" << velkorin.out() << "\nstderr:\n" << velkorin.err();
    EXPECT_EQ(readFrom(remotePort, milliseconds(5000)), "hello through the tunnel\n");
    EXPECT_TRUE(velkorin.waitForOutput("SSH tunnel established", milliseconds(5000)));
    const std::vector<pid_t> firstChildren = sshProcessesFor(account);
    EXPECT_EQ(firstChildren.size(), 1u);

    // The server goes away mid-run and comes back: the drop line, the countdown, the second
    // attempt, and the service is reachable through the new forward.
    server.stop();
    server.start();
    ASSERT_TRUE(server.ready()) << "sshd did not start again";
    ASSERT_TRUE(velkorin.waitForOutput("Reconnect attempt #2", milliseconds(15000)))
        << velkorin.out();
    const int secondPort = allocatedPort(2);
    ASSERT_NE(secondPort, 0) << "stdout:\n" << velkorin.out() << "\nstderr:\n" << velkorin.err();
    EXPECT_EQ(readFrom(secondPort, milliseconds(5000)), "hello through the tunnel\n");
    const auto established = [&velkorin] {
        std::size_t count = 0;
        for (std::size_t at = velkorin.out().find("SSH tunnel established");
             at != std::string::npos; at = velkorin.out().find("SSH tunnel established", at + 1)) {
            ++count;
        }
        return count;
    };
    const auto deadline = std::chrono::steady_clock::now() + milliseconds(5000);
    while (established() < 2 && std::chrono::steady_clock::now() < deadline) {
        velkorin.waitForOutput("\x01never", milliseconds(100));
    }
    EXPECT_EQ(established(), 2u) << velkorin.out();
    const std::vector<std::string> rows = screenRows(velkorin.out());
    const std::vector<std::string> reconnected = {
        console::sshDropped(255), console::ERASE_EOL + console::info("Reconnect attempt #2"),
        console::sshConnected()};
    EXPECT_NE(std::search(rows.begin(), rows.end(), reconnected.begin(), reconnected.end()),
              rows.end())
        << velkorin.out();
    const std::string& out = velkorin.out();
    const auto countdown = out.substr(out.find("SSH connection dropped"));
    EXPECT_NE(countdown.find("\r" + console::CYAN + "Reconnecting in" + console::RESET + "  "),
              std::string::npos);
    EXPECT_NE(countdown.find(console::BOLD + console::WHITE + "0s" + console::RESET +
                             console::ERASE_EOL + "\r" + console::ERASE_EOL),
              std::string::npos);
    for (pid_t pid : firstChildren) {
        EXPECT_TRUE(processGone(pid, milliseconds(2000)))
            << "the dropped ssh " << pid << " lingers";
    }
    const std::vector<pid_t> children = sshProcessesFor(account);
    EXPECT_EQ(children.size(), 1u);

    velkorin.signal(SIGINT);
    RunResult r = velkorin.wait(milliseconds(10000));
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 130);
    EXPECT_THAT(r.out, ::testing::EndsWith("\n" + console::sshStopped() + "\n"));
    EXPECT_EQ(r.out.find(pat), std::string::npos);
    for (pid_t pid : children) {
        EXPECT_TRUE(processGone(pid, milliseconds(2000))) << "ssh " << pid << " outlived velkorin";
    }
    bool scriptLeft = false;
    for (const auto& entry : std::filesystem::directory_iterator(sandbox.cwd().path())) {
        scriptLeft |= entry.path().filename().string().starts_with("velkorin-askpass-");
    }
    EXPECT_FALSE(scriptLeft);
}

}  // namespace
}  // namespace velkorin::testing
