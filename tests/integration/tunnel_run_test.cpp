#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>

#include "support/console_text.hpp"
#include "support/fake_control_plane.hpp"
#include "support/fake_ssh.hpp"
#include "support/local_listener.hpp"
#include "support/process_runner.hpp"

// tunnel open and tunnel connect up to and through the supervisor, with a fake ssh.
namespace velkorin::testing {
namespace {

namespace c = console;
using std::chrono::milliseconds;

// These rows are spelled out with their colour codes, since the comparison with the screen is
// exact.
const std::string ESTABLISHED =
    c::BOLD + c::GREEN + "\u2714" + c::RESET + " " + c::GREEN + "SSH tunnel established" + c::RESET;
const std::string STOPPED = c::GREY + " SSH tunnel stopped." + c::RESET;

// The row for an ssh that ended while reconnect is on; dropped(7) ends in a grey "(exit 7)".
std::string dropped(int status) {
    return c::YELLOW + "\u26A0" + c::RESET + " " + c::YELLOW + "SSH connection dropped" + c::RESET +
           " " + c::GREY + "(exit " + std::to_string(status) + ")" + c::RESET;
}

// Matches the start of the name because the rest differs from run to run. It looks at direct
// entries of the directory, not below them.
bool askpassScriptIn(const std::filesystem::path& dir) {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().filename().string().starts_with("velkorin-askpass-")) {
            return true;
        }
    }
    return false;
}

// The signals 1 to 31 that the process ignores, from /proc/<pid>/status, once it has become the
// named program.
std::uint64_t classicSignalsIgnored(pid_t pid, const std::string& name) {
    const std::string dir = "/proc/" + std::to_string(pid);
    const auto deadline = std::chrono::steady_clock::now() + milliseconds(5000);
    // Between fork and exec a child still has the name and the signal settings of its parent, so
    // reading too early would report the wrong process. The comm file ends in a newline, which is
    // why one is added to the name. After five seconds the status is read anyway.
    while (readFile(dir + "/comm") != name + "\n" && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(10));
    }
    std::istringstream status(readFile(dir + "/status"));
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("SigIgn:")) {
            // The value is a hexadecimal mask in which signal n has bit n-1, so an ignored SIGINT
            // (2) gives 0x2. Seven characters of label are cut off, and the mask 0x7fffffff keeps
            // signals 1 to 31 and drops the real-time ones.
            return std::stoull(line.substr(7), nullptr, 16) & 0x7fffffffULL;
        }
    }
    // Reached when the process is gone or the line is missing. All bits set cannot equal the
    // single bit a caller expects, so the comparison fails visibly.
    return ~0ULL;
}

// Most tests use the shared fake ssh and sandbox; the ones that loop over cases create a pair for
// each case, so that run numbers, sessions and leftover scripts do not mix. The listener and the
// control plane are shared by all cases of a test.
class TunnelRun : public ::testing::Test {
  protected:
    void SetUp() override {
        // The program looks up ssh through PATH, so the directory of the fake has to come first.
        sandbox.prependPath(ssh.binDir());
        sandbox.writeHomeEnv(homeEnv());
        // The default plan: one ssh that ends with status 3 after 50 ms. A test that needs another
        // course replaces it before it starts the program.
        ssh.plan({FakeSsh::exitAfter(3, milliseconds(50))});
    }

    std::string port() const { return std::to_string(service.port()); }
    // The SSH port 2200 differs from the usual 22, so its appearance in the ssh arguments shows
    // that the setting was read.
    std::string homeEnv() const {
        return "VELKORIN_SERVER_URL=" + server.url() +
               "\nVELKORIN_SSH_HOST=127.0.0.1\nVELKORIN_SSH_PORT=2200\n";
    }
    // A sandbox with a session and a fake ssh of its own, for one case of a table.
    void prepare(Sandbox& box, const FakeSsh& fake) const {
        box.prependPath(fake.binDir());
        box.writeHomeEnv(homeEnv());
        box.writeSession(R"({"username":"ann","pat":"p1"})");
    }
    // tunnel connect with reconnect on, to run in the background; stdin stays open.
    RunOptions connect(const Sandbox& box) const {
        return box.options(
            {"tunnel", "connect", "--tunnel-name", "web", "--keygen", "k1", "-p", port()},
            std::nullopt);
    }
    // tunnel connect in a sandbox of its own with the fake ssh, once its first ssh is
    // established; nothing when that did not come in time.
    std::unique_ptr<RunningProgram> connectEstablished(Sandbox& box, const FakeSsh& fake,
                                                       std::vector<int> ignoredSignals = {}) const {
        prepare(box, fake);
        RunOptions options = connect(box);
        // Signals the program is to find already ignored when it starts, as if its caller had set
        // them so.
        options.ignoredSignals = std::move(ignoredSignals);
        auto running = std::make_unique<RunningProgram>(velkorinBinary(), options);
        // Two conditions in this order: the program has announced the tunnel, and the fake has
        // recorded its first run. The second is needed because callers go on to ask the fake for
        // the process id of run 1.
        if (!running->waitForOutput("SSH tunnel established", milliseconds(15000)) ||
            !fake.waitForRun(1, milliseconds(5000))) {
            // The failure is recorded here with the output so far. Callers must still check the
            // pointer before using it, since a null one is returned.
            ADD_FAILURE() << "not established:\n" << running->out();
            return nullptr;
        }
        return running;
    }
    std::string checked() const {
        return c::done("Checking local port " + port(), "localhost:" + port() + " is reachable");
    }
    // Covers the working directory of the shared sandbox; a test that moves the temporary
    // directory or has its own sandbox calls askpassScriptIn with the right path.
    bool askpassScriptLeft() const { return askpassScriptIn(sandbox.cwd().path()); }
    std::size_t requestsWith(const std::string& method) const {
        std::size_t count = 0;
        for (const RecordedRequest& r : server.requests()) {
            count += r.method == method;
        }
        return count;
    }

    // Members are destroyed in reverse order, so the sandbox goes first and the services that the
    // program talked to go after it.
    LocalListener service;
    FakeControlPlane server;
    FakeSsh ssh;
    Sandbox sandbox;
};

TEST_F(TunnelRun, ConnectShowsTheTunnelAndRunsSshOnce) {
    // Both a pat and a token are present, and the pat has a space in it: the askpass check below
    // expects the pat, whole.
    sandbox.writeSession(R"({"username":"ann","pat":"pat secret","token":"tok"})");
    server.on("GET", "/web/k1/").reply(200, "hello");
    RunResult r = sandbox.run({"tunnel", "connect", "--tunnel-name", "web", "--keygen", "k1", "-p",
                               port(), "--no-reconnect"});
    // The fake ssh ended with status 3, yet with --no-reconnect the end of ssh is a normal end of
    // the command and its status is not passed on.
    EXPECT_EQ(r.exitCode, 0);
    const std::string url = server.url() + "/web/k1/";
    // The rows go straight from the tunnel details to the stopped line: for an ssh that lives just
    // 50 ms there is no established row, and with reconnect off no drop row.
    EXPECT_EQ(
        screenRows(r.out),
        concat(concat({checked(), c::done("Probing public URL", "Public URL responded  HTTP 200")},
                      c::section("Connecting tunnel")),
               {c::kv("Tunnel", "web/k1"), c::kv("Public URL", url),
                c::kv("Local", "localhost:" + port()), "",
                c::GREY + " SSH tunnel stopped." + c::RESET}));
    ASSERT_EQ(ssh.runCount(), 1);
    // Words 2 to 20 (a script sees its own path as $0): the local port, the SSH port of the
    // settings and the SSH tunnel name in their places.
    EXPECT_EQ(ssh.arguments(1),
              (std::vector<std::string>{"-N", "-T", "-R", "0:localhost:" + port(), "-p", "2200",
                                        "-o", "StrictHostKeyChecking=accept-new", "-o",
                                        "ServerAliveInterval=30", "-o", "ServerAliveCountMax=3",
                                        "-o", "ExitOnForwardFailure=yes", "-o", "BatchMode=no",
                                        "-o", "PasswordAuthentication=yes", "web-k1@127.0.0.1"}));
    expectAskpassGives(ssh, 1, "pat secret");
    // The script exists while ssh needs it and has to be gone once the command has ended.
    EXPECT_FALSE(askpassScriptLeft());
    // connect sends nothing to the control plane but the probe.
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.requests()[0].method, "HEAD");
}

TEST_F(TunnelRun, TheSshSecretIsThePatWhenPresentElseTheToken) {
    struct Case {
        std::string session;
        std::string secret;
    };
    // An empty pat is still a pat and wins over the token, so the secret is empty. A null pat
    // counts as absent and the token is used; with neither, the secret is empty and ssh is started
    // all the same.
    const Case cases[] = {
        {R"({"username":"ann","pat":"","token":"tok"})", ""},
        {R"({"username":"ann","pat":null,"token":"tok"})", "tok"},
        {R"({"username":"ann","token":"tok"})", "tok"},
        {R"({"username":"ann"})", ""},
    };
    for (const Case& k : cases) {
        // A new fake per case keeps its run the first one, so the run number 1 below refers to
        // this case.
        FakeSsh fresh;
        fresh.plan({FakeSsh::exitAfter(0, milliseconds(10))});
        Sandbox box;
        box.prependPath(fresh.binDir());
        // Host and port for SSH are left out here, so the command also has to manage without these
        // two settings.
        box.writeHomeEnv("VELKORIN_SERVER_URL=" + server.url() + "\n");
        box.writeSession(k.session);
        RunResult r = box.run({"tunnel", "connect", "--tunnel-name", "web", "--keygen", "k1", "-p",
                               port(), "--no-reconnect"});
        EXPECT_EQ(r.exitCode, 0) << k.session;
        ASSERT_EQ(fresh.runCount(), 1) << k.session;
        expectAskpassGives(fresh, 1, k.secret);
        // The secret reaches ssh through its environment, not through its arguments, which other
        // users could see in the process list.
        EXPECT_EQ(fresh.environment(1, "SSH_TUNNEL_SECRET"), k.secret) << k.session;
    }
}

TEST_F(TunnelRun, ConnectWithoutSessionStopsBeforeSsh) {
    RunResult r =
        sandbox.run({"tunnel", "connect", "--tunnel-name", "web", "--keygen", "k1", "-p", port()});
    EXPECT_EQ(r.exitCode, 1);
    Rows rows = screenRows(r.out);
    // The ten rows are port check, probe, the section heading with its blank lines and details,
    // and the error. This must hold before they are indexed.
    ASSERT_EQ(rows.size(), 10u) << r.out;
    // Row 1 is left unchecked because this test scripts no reply for the probe. The error comes
    // last: connect looks for the session after it has probed and shown the tunnel.
    EXPECT_EQ(rows[0], checked());
    EXPECT_EQ(rows[2], "");
    EXPECT_EQ(rows[3], c::BOLD + c::CYAN + "Connecting tunnel" + c::RESET);
    EXPECT_EQ(rows[5], c::kv("Tunnel", "web/k1"));
    EXPECT_EQ(rows[8], "");
    EXPECT_EQ(rows[9], c::error("No active session. Run: velkorin login"));
    // Reconnect is on in this run, but a missing session ends the command instead of being
    // retried.
    EXPECT_EQ(ssh.runCount(), 0);
    EXPECT_FALSE(askpassScriptLeft());
}

TEST_F(TunnelRun, OpenCreatesTheRouteThenRunsSsh) {
    sandbox.writeSession(R"({"username":"ann","pat":"p1"})");
    server.on("POST", "/api/tunnels/generate")
        .reply(200, R"({"keygen":"k7","status":"CREATED"})", "application/json");
    // A 502 turns the probe row into a warning and the command goes on; the tunnel is not
    // connected yet at this point.
    server.on("GET", "/web/k7/").reply(502, "bad gateway");
    RunResult r = sandbox.run(
        {"tunnel", "open", "-t", "web", "-p", port(), "--basic-auth", "--no-reconnect"});
    EXPECT_EQ(r.exitCode, 0);
    const std::string url = server.url() + "/web/k7/";
    EXPECT_EQ(screenRows(r.out),
              (Rows{checked(), c::done("Creating tunnel route", "Route created"),
                    c::warn("Probing public URL", "Public URL returned HTTP 502 \u2014 proceeding"),
                    "", c::BOLD + c::GREEN + "Tunnel is LIVE \u2714" + c::RESET, "",
                    c::kv("Name", "web/k7"), c::kv("Public URL", url),
                    c::kv("Local", "localhost:" + port()), c::kv("Auth", "basic-auth enabled"), "",
                    c::GREY + "Press Ctrl-C to stop the tunnel." + c::RESET, "",
                    c::GREY + " SSH tunnel stopped." + c::RESET}));
    ASSERT_EQ(ssh.runCount(), 1);
    // The keygen k7 comes from the reply, not from an option, so this shows that the registration
    // result is carried on to ssh.
    EXPECT_EQ(ssh.arguments(1).back(), "web-k7@127.0.0.1");
    expectAskpassGives(ssh, 1, "p1");
    const std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/api/tunnels/generate");
    // --basic-auth without a name or password is sent as true with both values null.
    EXPECT_EQ(
        requests[0].body,
        R"({"subdomain":"web","localPort":)" + port() +
            R"(,"basicAuth":true,"authUsername":null,"authPassword":null,"routeCount":null,"routeKeys":null})");
    EXPECT_EQ(requests[1].method, "HEAD");
}

TEST_F(TunnelRun, OpenWithoutKeygenGoesOnWithEmptyText) {
    sandbox.writeSession(R"({"username":"ann","pat":"p1"})");
    // A success without a body leaves the keygen empty. The public path then ends in /web// and
    // the login name in a bare dash, and the command still runs ssh.
    server.on("POST", "/api/tunnels/generate").reply(201);
    RunResult r = sandbox.run({"tunnel", "open", "-t", "web", "-p", port(), "--no-reconnect"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_THAT(r.out, ::testing::HasSubstr(c::kv("Public URL", server.url() + "/web//")));
    ASSERT_EQ(ssh.runCount(), 1);
    EXPECT_EQ(ssh.arguments(1).back(), "web-@127.0.0.1");
}

// ssh must get every word whole and must not take its destination for an option: a NUL would
// cut the SSH user or host (the server, not the settings, would pick the host that gets the
// forward and the secret) or the secret, and a destination that begins with "-" is read as an
// option. Either stops the command with one error line before ssh starts; a keygen with a NUL
// stops tunnel open before its probe too.
TEST_F(TunnelRun, TextThatSshWouldGetCutShortOrTakeForAnOptionStartsNoSsh) {
    using namespace std::string_literals;
    const std::string connectWeb[] = {"tunnel", "connect", "--tunnel-name", "web", "--keygen", "k1",
                                      "-p",     port(),    "--no-reconnect"};
    const std::vector<std::string> connectArgs(std::begin(connectWeb), std::end(connectWeb));
    const std::vector<std::string> openArgs = {"tunnel", "open",          "-t", "web", "-p",
                                               port(),   "--no-reconnect"};
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string keygenReply;  // the generate reply's keygen member, as JSON
        std::string session;
        std::string sshHost;
        std::string error;
        std::size_t requests;  // what reached the server: the route request, the probe
    };
    const std::string session = R"({"username":"ann","pat":"p1"})";
    std::vector<std::string> emptyName = {
        "tunnel", "connect", "--tunnel-name=", "--keygen", "oProxyCommand=evil",
        "-p",     port(),    "--no-reconnect"};
    const Case cases[] = {
        {"a keygen with a NUL", openArgs, R"("x@evil.example\u0000")", session, "127.0.0.1",
         R"(The keygen "x@evil.example\u0000" holds a NUL character)", 1},
        {"a secret with a NUL", connectArgs, "", R"({"username":"ann","pat":"p\u0000tail"})",
         "127.0.0.1", "The SSH secret holds a NUL character", 1},
        {"an SSH host with a NUL", connectArgs, "", session, "127.0.0.1\0evil.example"s,
         R"(The SSH host "127.0.0.1\u0000evil.example" holds a NUL character)", 1},
        {"an empty tunnel name", emptyName, "", session, "127.0.0.1",
         R"(The SSH destination "-oProxyCommand=evil@127.0.0.1" begins with "-", which ssh )"
         R"(would take for an option)",
         1},
        {"an empty tunnel name and the server's keygen",
         {"tunnel", "open", "-t=", "-p", port(), "--no-reconnect"},
         R"("oProxyCommand=evil")",
         session,
         "127.0.0.1",
         R"(The SSH destination "-oProxyCommand=evil@127.0.0.1" begins with "-", which ssh )"
         R"(would take for an option)",
         2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FakeControlPlane plane;
        if (!k.keygenReply.empty()) {
            plane.on("POST", "/api/tunnels/generate")
                .reply(200, R"({"keygen":)" + k.keygenReply + "}", "application/json");
        }
        FakeSsh fake;
        fake.plan({FakeSsh::exitAfter(0, milliseconds(10))});
        Sandbox box;
        box.prependPath(fake.binDir());
        box.writeHomeEnv("VELKORIN_SERVER_URL=" + plane.url() + "\nVELKORIN_SSH_HOST=" + k.sshHost +
                         "\n");
        box.writeSession(k.session);
        RunResult r = box.run(k.args);
        EXPECT_EQ(r.exitCode, 1) << r.out;
        EXPECT_EQ(r.err, "");
        const Rows rows = screenRows(r.out);
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows.back(), c::error(k.error));
        EXPECT_EQ(r.out.find("SSH tunnel stopped"), std::string::npos);
        EXPECT_EQ(fake.runCount(), 0);
        EXPECT_EQ(plane.requestCount(), k.requests);
        EXPECT_FALSE(askpassScriptIn(box.cwd().path()));
    }
}

TEST_F(TunnelRun, OpenWithoutSessionFailsInItsGuard) {
    RunResult r = sandbox.run({"tunnel", "open", "-t", "web", "-p", port()});
    EXPECT_EQ(r.exitCode, 1);
    // Here the session is missed inside the registration step, so the failure takes over that row;
    // connect reports it later, in a row of its own.
    EXPECT_EQ(screenRows(r.out),
              (Rows{checked(), c::fail("Creating tunnel route", "Run `velkorin login` first.")}));
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(ssh.runCount(), 0);
    EXPECT_FALSE(askpassScriptLeft());
}

TEST_F(TunnelRun, NothingListeningStopsBothCommandsFirst) {
    sandbox.writeSession(R"({"username":"ann","pat":"p1"})");
    RefusingPort closed;
    const std::string p = std::to_string(closed.port());
    // The session is valid, so nothing but the closed port can stop the two commands. args[1] is
    // the word open or connect and labels a failure.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"tunnel", "open", "-t", "web", "-p", p},
          std::vector<std::string>{"tunnel", "connect", "--tunnel-name", "web", "--keygen", "k",
                                   "-p", p}}) {
        RunResult r = sandbox.run(args);
        EXPECT_EQ(r.exitCode, 1) << args[1];
        EXPECT_EQ(
            screenRows(r.out),
            (Rows{c::fail("Checking local port " + p, "Nothing is listening on localhost:" + p),
                  c::info("Start your service on port " + p + " then try again.")}))
            << args[1];
    }
    // Counted after both runs: the port check comes before any request and before ssh.
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(ssh.runCount(), 0);
}

TEST_F(TunnelRun, SshMissingFailsThroughTheHandlerAfterThePreparation) {
    Sandbox bare;  // no fake ssh on PATH, and none in its directories
    // Replaces the whole PATH, so that an ssh installed on the machine cannot be found either.
    bare.setEnv("PATH", "/nonexistent");
    bare.writeHomeEnv("VELKORIN_SERVER_URL=" + server.url() + "\n");
    bare.writeSession(R"({"username":"ann","pat":"p1"})");
    RunResult r = bare.run({"tunnel", "connect", "--tunnel-name", "web", "--keygen", "k1", "-p",
                            port(), "--no-reconnect"});
    EXPECT_EQ(r.exitCode, 1);
    Rows rows = screenRows(r.out);
    ASSERT_GE(rows.size(), 2u);
    // The error stands before the last row, because the stopped line is still printed when ssh
    // could not be started. The reason is the system's own wording and differs between the
    // platforms.
    EXPECT_EQ(rows[rows.size() - 2],
              c::error("Cannot run program \"ssh\": " +
                       forPlatform("No such file or directory", "File not found.")));
    EXPECT_EQ(rows.back(), c::GREY + " SSH tunnel stopped." + c::RESET);
    // A failed start must not leave the askpass script behind.
    for (const auto& entry : std::filesystem::directory_iterator(bare.cwd().path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("velkorin-askpass-"));
    }
}

// However the program ends, its ssh ends with it: through the exit hooks for every signal that
// can be caught, and through the system when nothing can be (SIGKILL; on Windows the job object
// that holds ssh).
TEST_F(TunnelRun, NoSshOutlivesTheProgramWhateverSignalEndsIt) {
    // The expected code is 128 plus the signal number: SIGKILL is 9 and gives 137.
    struct Case {
        int signo;
        int exitCode;
    };
    std::vector<Case> cases{{SIGKILL, 137}};
    // Under wine only Ctrl-C is a console event, which the hooks take; any other signal ends wine
    // outright, as SIGKILL does.
    if (testingWindows()) {
        cases.push_back({SIGINT, interruptedExitStatus()});
    } else {
        // On Linux SIGQUIT is 3, SIGUSR1 is 10 and SIGALRM is 14, which gives 131, 138 and 142. By
        // default each of them would end the program without any cleanup.
        cases.insert(cases.begin(), {{SIGQUIT, 131}, {SIGUSR1, 138}, {SIGALRM, 142}});
    }
    for (const Case& k : cases) {
        FakeSsh fake;
        // This ssh does not end by itself, so if it is gone later, the end of the program took it
        // along.
        fake.plan({FakeSsh::stayAlive()});
        Sandbox box;
        const auto running = connectEstablished(box, fake);
        ASSERT_TRUE(running);
        running->signal(k.signo);
        // The limit keeps a program that ignores the signal from blocking the test.
        RunResult r = running->wait(milliseconds(5000));
        EXPECT_FALSE(r.timedOut) << k.signo;
        EXPECT_EQ(r.exitCode, k.exitCode) << k.signo;
        // Allows a short delay, since the process may vanish slightly after the program does.
        EXPECT_TRUE(processGone(fake.pid(1), milliseconds(2000)))
            << "ssh outlived velkorin, signal " << k.signo;
        // After SIGKILL no closing rows can be expected. For the other signals the size is checked
        // first, because the comparison steps back three rows from the end.
        if (k.signo != SIGKILL) {
            const Rows rows = screenRows(r.out);
            ASSERT_GE(rows.size(), 3u) << k.signo;
            EXPECT_EQ(Rows(rows.end() - 3, rows.end()), (Rows{ESTABLISHED, "", STOPPED}))
                << k.signo;
            EXPECT_FALSE(askpassScriptIn(box.cwd().path())) << k.signo;
        } else {
            // Killed outright, nothing of the program ran to remove its askpass script.
            for (const auto& entry : std::filesystem::directory_iterator(box.cwd().path())) {
                if (entry.path().filename().string().starts_with("velkorin-askpass-")) {
                    std::filesystem::remove(entry.path());
                }
            }
        }
    }
}

// The reader has stopped reading (a pager paused): Ctrl-C and SIGTERM still end ssh and the
// program at once, with their exit codes, while ssh runs and while the main thread is stuck on
// the drop line. The closing lines cannot go out and are dropped.
TEST_F(TunnelRun, CtrlCEndsTheTunnelWhileTheReaderHasStopped) {
    // dropLineStuck tells whether the case waits for the program to hang in its write of the drop
    // row before the signal is sent.
    struct Case {
        std::vector<FakeSsh::Run> plan;
        bool dropLineStuck;
        int signo;
        int exitCode;
    };
    std::vector<Case> cases{{{FakeSsh::stayAlive()}, false, SIGINT, interruptedExitStatus()}};
    // Under wine SIGTERM ends the program without a console event.
    if (!testingWindows()) {
        // The first ssh lives 1.5 seconds, which leaves time to see the tunnel established and to
        // stop reading before the drop row is written. The second entry would be used if the
        // program reconnected.
        cases.push_back({{FakeSsh::exitAfter(255, milliseconds(1500)), FakeSsh::stayAlive()},
                         true,
                         SIGTERM,
                         143});
    }
    for (const Case& k : cases) {
        FakeSsh fake;
        fake.plan(k.plan);
        Sandbox box;
        const auto running = connectEstablished(box, fake);
        ASSERT_TRUE(running);
        // From here on nothing takes the program's output, so a write to a full pipe blocks.
        running->stallOutput();
        if (k.dropLineStuck) {
            // Waits until the program really hangs in a write to descriptor 1. A signal sent
            // earlier would test the ordinary case again.
            ASSERT_TRUE(blockedInWrite(running->pid(), 1, milliseconds(5000)));
        }
        const auto start = std::chrono::steady_clock::now();
        running->signal(k.signo);
        RunResult r = running->wait(milliseconds(5000));
        EXPECT_FALSE(r.timedOut) << k.signo;
        // Tighter than the five seconds of the wait: the program has to end promptly, not just at
        // some point.
        EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(2000)) << k.signo;
        EXPECT_EQ(r.exitCode, k.exitCode) << k.signo;
        EXPECT_TRUE(processGone(fake.pid(1), milliseconds(2000))) << k.signo;
        // The signal has to win over the reconnect: after the drop no second ssh may have been
        // started.
        EXPECT_EQ(fake.runCount(), 1) << k.signo;
        EXPECT_FALSE(askpassScriptIn(box.cwd().path())) << k.signo;
        EXPECT_EQ(r.out.find("SSH tunnel stopped"), std::string::npos) << k.signo;
    }
}

// With SIGCHLD ignored by the caller the system would reap ssh on its own and take its status.
TEST_F(TunnelRun, ACallerIgnoringSigchldStillSeesTheExitStatusOfSsh) {
    VELKORIN_LINUX_ONLY("SIGCHLD and its disposition are a POSIX matter");
    sandbox.writeSession(R"({"username":"ann","pat":"p1"})");
    // Status 7 is an arbitrary value that would not appear by accident; the second ssh stays alive
    // in case the reconnect comes before the signal.
    ssh.plan({FakeSsh::exitAfter(7, milliseconds(100)), FakeSsh::stayAlive()});
    RunOptions options = connect(sandbox);
    options.ignoredSignals = {SIGCHLD};
    RunningProgram running(velkorinBinary(), options);
    // First the drop, then the countdown: SIGINT is sent when the program is between two runs of
    // ssh, and must end it there with 130, which is 128 plus 2.
    ASSERT_TRUE(running.waitForOutput("SSH connection dropped", milliseconds(15000)))
        << running.out();
    ASSERT_TRUE(running.waitForOutput("Reconnecting in", milliseconds(5000)));
    running.signal(SIGINT);
    RunResult r = running.wait(milliseconds(5000));
    EXPECT_EQ(r.exitCode, 130);
    const Rows rows = screenRows(r.out);
    // Looks for the exact row with "(exit 7)", wherever it stands. Had the system taken the
    // status, another number would be shown.
    EXPECT_NE(std::find(rows.begin(), rows.end(), dropped(7)), rows.end()) << r.out;
}

// As under nohup, or in the background of a script: a signal that the caller ignored leaves the
// tunnel up, and ssh ignores it too; nothing else that we ignore ourselves reaches ssh.
TEST_F(TunnelRun, SignalsTheCallerIgnoredStayIgnoredInTheProgramAndInSsh) {
    VELKORIN_LINUX_ONLY("signal dispositions inherited from the caller are a POSIX matter");
    for (int signo : {SIGHUP, SIGINT}) {
        FakeSsh fake;
        // ssh has to live long enough for its signal settings to be read and for both signals to
        // be sent.
        fake.plan({FakeSsh::stayAlive()});
        Sandbox box;
        const auto running = connectEstablished(box, fake, {signo});
        ASSERT_TRUE(running);
        // Equality, not a bit test: SIGHUP (1) must give exactly 0x1 and SIGINT (2) exactly 0x2,
        // so a further ignored signal passed on to ssh fails here too.
        EXPECT_EQ(classicSignalsIgnored(fake.pid(1), "ssh"), 1ULL << (signo - 1)) << signo;
        // Taken, the first signal would end the program with its own exit code.
        running->signal(signo);
        // SIGTERM was not ignored by the caller and ends the program with 143. Had the signal
        // before it been taken, the code would be 129 or 130.
        running->signal(SIGTERM);
        RunResult r = running->wait(milliseconds(5000));
        EXPECT_FALSE(r.timedOut) << signo;
        EXPECT_EQ(r.exitCode, 143) << signo;
        const Rows rows = screenRows(r.out);
        ASSERT_GE(rows.size(), 3u) << signo;
        EXPECT_EQ(Rows(rows.end() - 3, rows.end()), (Rows{ESTABLISHED, "", STOPPED})) << signo;
        EXPECT_TRUE(processGone(fake.pid(1), milliseconds(2000))) << signo;
    }
}

TEST_F(TunnelRun, TheAskpassScriptIsNamedByItsFullPathUnderARelativeTmpdir) {
    sandbox.writeSession(R"({"username":"ann","pat":"p1"})");
    // A relative value is resolved against the working directory of the program. ssh must get a
    // full path, as a relative one would depend on where ssh itself runs.
    sandbox.setEnv("TMPDIR", "scratch");
    const auto scratch = sandbox.cwd().path() / "scratch";
    // The directory has to exist before the run, because the script is created inside it.
    std::filesystem::create_directories(scratch);
    RunResult r = sandbox.run({"tunnel", "connect", "--tunnel-name", "web", "--keygen", "k1", "-p",
                               port(), "--no-reconnect"});
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_EQ(ssh.runCount(), 1);
    const std::optional<std::string> askpass = ssh.environment(1, "SSH_ASKPASS");
    ASSERT_TRUE(askpass);
    const std::filesystem::path path = sandbox.linuxPath(*askpass);
    EXPECT_TRUE(path.is_absolute()) << *askpass;
    // Compares the directories themselves and not their spelling, so a symbolic link in the path
    // does no harm. The parent is used because the script has been removed by now.
    EXPECT_TRUE(std::filesystem::equivalent(path.parent_path(), scratch)) << *askpass;
    EXPECT_THAT(path.filename().string(), ::testing::MatchesRegex(askpassNamePattern()));
    expectAskpassGives(ssh, 1, "p1");
    // The usual check looks in the working directory, so this one names the directory where the
    // script was.
    EXPECT_FALSE(askpassScriptIn(scratch));
}

}  // namespace
}  // namespace velkorin::testing
