#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/name_based_uuid.hpp"
#include "support/console_text.hpp"
#include "support/fake_control_plane.hpp"
#include "support/host_facts.hpp"
#include "support/process_runner.hpp"
#include "term/utf8.hpp"

namespace velkorin::testing {
namespace {

namespace c = console;
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string LOGIN = "/api/auth/login";
const std::string SPINNER = "Contacting IAM server";
const std::string AUTHENTICATED = c::done(SPINNER, "Authenticated");

// A quoted JSON text; the values used here need no escapes.
std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// The host facts that the program must send, found without the calls that the program makes:
// on Linux from the kernel's files and the password database; for velkorin.exe from what its
// wine session is set up as (Windows 10 on x86-64, the user named after the home) and the Linux
// host name, which wine takes for the computer's.
struct HostFacts {
    std::string host, user, os, version, arch;
};

HostFacts expectedHost(const Sandbox& sandbox) {
    if (testingWindows()) {
        return {host_facts::hostName(), sandbox.home().path().filename().string(),
                windowsProductName(), windowsVersion(), "AMD64"};
    }
    return {host_facts::hostName(), host_facts::userName(), host_facts::osName(),
            host_facts::osVersion(), host_facts::osArch()};
}

// The log-in body as it must go on the wire: compact, members in this order, the host facts of
// this machine, with the address that the program took among those the host name resolves to.
std::string loginBody(const HostFacts& facts, const std::string& usernameJson,
                      const std::string& token, const std::string& address) {
    const std::string deviceId = nameBasedUuid(facts.host + ":" + facts.user + ":" + facts.os);
    return R"({"username":)" + usernameJson + R"(,"token":)" + quoted(token) +
           R"(,"hostInfo":{"deviceId":)" + quoted(deviceId) + R"(,"hostName":)" +
           quoted(facts.host) + R"(,"osName":)" + quoted(facts.os) + R"(,"osVersion":)" +
           quoted(facts.version) + R"(,"osArch":)" + quoted(facts.arch) + R"(,"ipAddress":)" +
           quoted(address) + "}}";
}

// The address that a log-in body carries.
std::string sentAddress(const std::string& body) {
    const std::string member = R"("ipAddress":")";
    const std::size_t start = body.rfind(member);
    if (start == std::string::npos) {
        return "";
    }
    const std::size_t from = start + member.size();
    return body.substr(from, body.find('"', from) - from);
}

// The rows of the welcome block.
Rows welcome(const std::string& user, const std::string& email,
             const std::optional<std::string>& expires) {
    Rows rows{"",
              c::BOLD + c::CYAN + "Welcome to Velkorin, " + c::RESET + c::BOLD + c::WHITE + user +
                  c::RESET,
              "", c::kv("User", user), c::kv("Email", email)};
    if (expires) {
        rows.push_back(c::kv("Expires", *expires));
    }
    rows.push_back("");
    return rows;
}

// Every path under the directory, relative to it.
std::set<std::string> treeOf(const fs::path& dir) {
    std::set<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        paths.insert(fs::relative(entry.path(), dir).string());
    }
    return paths;
}

fs::perms permissionsOf(const fs::path& path) {
    return fs::status(path).permissions() & fs::perms::mask;
}

// Only the owner may use the path: its mode on Linux, an owner-only access list on Windows.
void expectForItsOwnerAlone(const Sandbox& sandbox, const fs::path& path, fs::perms linuxMode) {
    if (testingWindows()) {
        const std::string access = sandbox.windowsAccess(path);
        EXPECT_TRUE(ownerAlone(access)) << path << ": " << access;
    } else {
        EXPECT_EQ(permissionsOf(path), linuxMode) << path;
    }
}

// The rows of a log-in's output. The banner's rows end in a bare line feed on every platform;
// on Windows, where that is no line end, they are split here.
Rows loginRows(const std::string& out) {
    Rows rows;
    for (const std::string& row : screenRows(out)) {
        std::istringstream art(row);
        std::string line;
        while (row.starts_with(c::GREEN + "\u2588") && std::getline(art, line)) {
            rows.push_back(line);
        }
        if (!row.starts_with(c::GREEN + "\u2588")) {
            rows.push_back(row);
        }
    }
    return rows;
}

class Login : public ::testing::Test {
  protected:
    void SetUp() override {
        if (host_facts::addressesOf(host_facts::hostName()).empty()) {
            GTEST_SKIP() << "log-in needs a host name that resolves: " << host_facts::hostName();
        }
    }

    std::vector<std::string> loginArgs(std::vector<std::string> options = {}) const {
        std::vector<std::string> args{"--server", server.url(), "login"};
        args.insert(args.end(), options.begin(), options.end());
        return args;
    }

    RunResult login(std::vector<std::string> options, std::optional<std::string> input) {
        RunOptions run = sandbox.options(loginArgs(std::move(options)), std::move(input));
        run.timeout = std::chrono::seconds(10);
        return runProgram(velkorinBinary(), run);
    }

    // Logs in with both options and the given reply to the log-in request.
    RunResult loginAnswered(int status, const std::string& body,
                            const std::string& contentType = "application/json") {
        server.on("POST", LOGIN).reply(status, body, body.empty() ? "" : contentType);
        return login({"-u", "ann", "-t", "tok"}, "");
    }

    // The one log-in request, in the form that the control plane must receive.
    void expectOneLoginRequest(const std::string& usernameJson, const std::string& token) {
        ASSERT_EQ(server.requestCount(), 1u);
        const RecordedRequest request = server.requests()[0];
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, LOGIN);
        EXPECT_EQ(request.headerCount("Content-Type"), 1u);
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_EQ(request.headerCount("Accept"), 0u);
        EXPECT_EQ(request.headerCount("Authorization"), 0u);
        const std::string address = sentAddress(request.body);
        EXPECT_THAT(host_facts::addressesOf(host_facts::hostName()), ::testing::Contains(address));
        EXPECT_EQ(request.body, loginBody(expectedHost(sandbox), usernameJson, token, address));
    }

    std::string sessionText() const { return readFile(sandbox.sessionPath()); }

    FakeControlPlane server;
    Sandbox sandbox;
};

// Options win; without them the values are the lines of standard input, taken as they are.
TEST_F(Login, TakesTheValuesFromOptionsThenFromStandardInput) {
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::optional<std::string> input;  // no value: stdin stays open and unwritten
        std::string username;
        std::string token;
    };
    const Case cases[] = {
        {"both options, stdin left open", {"-u", "ann", "-t", "tok"}, std::nullopt, "ann", "tok"},
        {"both options, stdin not read",
         {"--username", "ann", "--token", "tok"},
         "bob\nbad\n",
         "ann",
         "tok"},
        {"two lines, spaces kept", {}, " ann  lee \n  t o k \n", " ann  lee ", "  t o k "},
        {"CR LF line ends", {}, "ann\r\ntok\r\n", "ann", "tok"},
        {"U+2028 line ends", {}, "ann\u2028tok\u2028", "ann", "tok"},
        {"a last line without an end", {}, "ann\ntok", "ann", "tok"},
        {"an empty token line", {}, "ann\n\n", "ann", ""},
        {"non-ASCII text",
         {},
         "Zo\u00eb \u00dcmit\nt\u00f6k\u20ac\n",
         "Zo\u00eb \u00dcmit",
         "t\u00f6k\u20ac"},
        {"--username only: one line, the token", {"-u", "ann"}, "tok\nnot read\n", "ann", "tok"},
        {"--token only: one line, the user", {"-t", "tok"}, "ann\nnot read\n", "ann", "tok"},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        server.clearRequests();
        server.on("POST", LOGIN).reply(200, R"({"username":"ann"})", "application/json");
        RunResult r = login(cs.options, cs.input);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "");
        expectOneLoginRequest(quoted(cs.username), cs.token);
    }
}

// A line-at-a-time writer that waits for the program: each value is taken as soon as its line
// is complete, not when the input ends.
TEST_F(Login, DoesNotWaitForInputBeyondTheLinesItNeeds) {
    server.on("POST", LOGIN).reply(200, R"({"username":"ann"})", "application/json");
    for (const std::string lineEnd : {"\n", "\r", "\r\n"}) {
        server.clearRequests();
        RunningProgram program(velkorinBinary(),
                               sandbox.options(loginArgs({"-u", "ann"}), std::nullopt));
        ASSERT_TRUE(program.writeInput("tok" + lineEnd));
        RunResult r = program.wait(std::chrono::seconds(10));
        EXPECT_FALSE(r.timedOut) << "line end " << ::testing::PrintToString(lineEnd);
        EXPECT_EQ(r.exitCode, 0);
        expectOneLoginRequest(quoted("ann"), "tok");
    }
}

TEST_F(Login, StandardInputThatEndsBeforeALineFailsBeforeAnySpinner) {
    struct Case {
        std::vector<std::string> options;
        std::string input;
    };
    const Case cases[] = {
        {{}, ""},
        {{}, "ann\n"},  // the token line is missing
        {{"-u", "ann"}, ""},
        {{"-t", "tok"}, ""},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(::testing::PrintToString(cs.input));
        RunResult r = login(cs.options, cs.input);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, c::error("No line found") + EOL);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(server.requestCount(), 0u);
        EXPECT_FALSE(fs::exists(sandbox.home().path() / ".velkorin"));
    }
}

TEST_F(Login, ShowsTheServersSessionAndStoresItWhole) {
    // Members the program never reads travel along, in the reply's order.
    const std::string reply =
        R"({"username":"Ann Server","email":"ann@example.net","expiresAt":"2025-03-01T17:15:59+07:00",)"
        R"("sessionId":"s-1","pat":"p-\u00e9","token":null,"limits":{"tunnels":3,"beta":true},"score":2.5})";
    server.on("POST", LOGIN).reply(200, reply, "application/json");
    RunResult r = login({}, "ann\ntok\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    expectOneLoginRequest(quoted("ann"), "tok");

    // The typed user name is "ann"; the welcome shows the server's.
    const Rows rows = loginRows(r.out);
    ASSERT_EQ(rows.size(), 1u + 7u + 7u) << r.out;
    EXPECT_EQ(rows[0], AUTHENTICATED);
    // The banner (drawn in detail by the unit tests): six green rows of one width, then RESET.
    EXPECT_THAT(rows[1], StartsWith(c::GREEN + "\u2588\u2588"));
    const std::size_t width = utf8::utf16Length(rows[1].substr(c::GREEN.size()));
    for (std::size_t row = 2; row <= 6; ++row) {
        EXPECT_EQ(utf8::utf16Length(rows[row]), width) << rows[row];
    }
    EXPECT_EQ(rows[7], c::RESET);
    // Wine makes TZ=UTC the Windows zone "Greenwich Standard Time", which is GMT.
    EXPECT_EQ(Rows(rows.begin() + 8, rows.end()),
              welcome("Ann Server", "ann@example.net",
                      forPlatform("2025-03-01 10:15 UTC", "2025-03-01 10:15 GMT")));

    EXPECT_EQ(sessionText(), lineEnds("{\n"
                                      "  \"username\" : \"Ann Server\",\n"
                                      "  \"email\" : \"ann@example.net\",\n"
                                      "  \"expiresAt\" : \"2025-03-01T17:15:59+07:00\",\n"
                                      "  \"sessionId\" : \"s-1\",\n"
                                      "  \"pat\" : \"p-\u00e9\",\n"
                                      "  \"token\" : null,\n"
                                      "  \"limits\" : {\n"
                                      "    \"tunnels\" : 3,\n"
                                      "    \"beta\" : true\n"
                                      "  },\n"
                                      "  \"score\" : 2.5\n"
                                      "}\n"));
    expectForItsOwnerAlone(sandbox, sandbox.sessionPath(),
                           fs::perms::owner_read | fs::perms::owner_write);
    expectForItsOwnerAlone(sandbox, sandbox.sessionPath().parent_path(), fs::perms::owner_all);
    EXPECT_EQ(treeOf(sandbox.home().path()),
              (std::set<std::string>{".velkorin", ".velkorin/session.json"}));
}

// The expiry in local time with the zone's rules of the instant's own year: New York began summer
// time on the first Sunday of April in 2006. A Windows zone whose places go by different names
// ("GMT Standard Time": London, Dublin, Lisbon) shows its offset.
TEST_F(Login, TheExpiryTakesTheZonesRulesOfItsOwnYear) {
    struct Case {
        const char* zone;
        const char* expiry;
        std::string shown;
    };
    const Case cases[] = {
        {"America/New_York", "2006-03-20T12:00:00Z", "2006-03-20 07:00 EST"},
        {"America/New_York", "2006-10-29T06:30:00Z", "2006-10-29 01:30 EST"},
        {"America/New_York", "2025-07-15T12:00:00Z", "2025-07-15 08:00 EDT"},
        {"Europe/Lisbon", "2025-07-15T12:00:00Z",
         forPlatform("2025-07-15 13:00 WEST", "2025-07-15 13:00 GMT+01:00")},
        {"Europe/London", "2025-01-15T12:00:00Z",
         forPlatform("2025-01-15 12:00 GMT", "2025-01-15 12:00 GMT+00:00")},
    };
    for (const Case& k : cases) {
        if (!fs::exists(fs::path("/usr/share/zoneinfo") / k.zone)) {
            GTEST_SKIP() << "no time-zone database entry for " << k.zone;
        }
        sandbox.setEnv("TZ", k.zone);
        RunResult r =
            loginAnswered(200, std::string(R"({"username":"ann","email":"a@x","expiresAt":")") +
                                   k.expiry + "\"}");
        EXPECT_EQ(r.exitCode, 0) << r.out;
        const Rows rows = loginRows(r.out);
        ASSERT_GE(rows.size(), 2u) << r.out;
        EXPECT_EQ(rows[rows.size() - 2], c::kv("Expires", k.shown)) << k.zone << " " << k.expiry;
    }
}

// A home folder whose path is longer than MAX_PATH (260 characters): the log-in writes its session
// there and status reads it back. Run by cmd, which hands the program that home.
TEST_F(Login, AHomeFolderLongerThanMaxPathHoldsTheSession) {
    VELKORIN_WINDOWS_ONLY("the 260-character limit of paths is Windows'");
    const fs::path home = sandbox.home().path() / std::string(100, 'p') / std::string(100, 'q') /
                          std::string(60, 'r');
    fs::create_directories(home);
    const std::string shown = sandbox.shownPath(home);
    ASSERT_GT(shown.size(), 260u) << shown;
    server.on("POST", LOGIN).reply(200, R"({"username":"ann"})", "application/json");
    const auto run = [&](const std::string& command) {
        RunOptions options = sandbox.options(
            {"/c", "set USERPROFILE=" + shown + "&& " + windowsPath(velkorinBinary()) +
                       " --server " + server.url() + " " + command});
        return runProgram("cmd.exe", options);
    };
    const RunResult login = run("login -u ann -t tok");
    EXPECT_EQ(login.exitCode, 0) << login.out;
    EXPECT_EQ(readFile(home / ".velkorin" / "session.json"),
              lineEnds("{\n  \"username\" : \"ann\"\n}\n"));
    const RunResult status = run("status");
    EXPECT_EQ(status.exitCode, 0) << status.out;
    const Rows rows = screenRows(status.out);
    ASSERT_FALSE(rows.empty()) << status.out;
    EXPECT_EQ(rows[0], c::kv("User", "ann"));
    EXPECT_FALSE(fs::exists(sandbox.home().path() / ".velkorin"));
}

TEST_F(Login, ALaterLogInReplacesTheSession) {
    sandbox.writeSession(R"({"username":"old","pat":"old-secret","sessionId":"s-0"})");
    fs::permissions(sandbox.sessionPath(), fs::perms::owner_read | fs::perms::owner_write |
                                               fs::perms::group_read | fs::perms::others_read);
    RunResult r = loginAnswered(201, R"({"username":"new"})");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(sessionText(), lineEnds("{\n  \"username\" : \"new\"\n}\n"));
    expectForItsOwnerAlone(sandbox, sandbox.sessionPath(),
                           fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(treeOf(sandbox.home().path()),
              (std::set<std::string>{".velkorin", ".velkorin/session.json"}));
}

TEST_F(Login, ARefusedLogInShowsWhyAndKeepsTheEarlierSession) {
    struct Case {
        int status;
        std::string body;
        std::string contentType;
        std::string detail;
    };
    const Case cases[] = {
        {401, R"({"message":"Bad credentials"})", "application/json", "Bad credentials"},
        {403, R"({"message":null,"error":"Token revoked"})", "application/json", "Token revoked"},
        {404, "<h1>Not Found</h1>", "text/html; charset=utf-8",
         "Server returned HTTP 404 \u2014 endpoint not found. Check --server URL or "
         "~/.velkorin/.env"},
        {500, "oops", "text/plain", "HTTP 500: oops"},
    };
    const std::string earlier = "{\"username\":\"old\",\n \"pat\":\"keep\"}";
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.status);
        sandbox.writeSession(earlier);
        RunResult r = loginAnswered(cs.status, cs.body, cs.contentType);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(screenRows(r.out), (Rows{c::fail(SPINNER, cs.detail)}));
        EXPECT_EQ(sessionText(), earlier);
    }
}

TEST_F(Login, ARefusedLogInWritesNothing) {
    RunResult r = loginAnswered(401, R"({"message":"Bad credentials"})");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(fs::is_empty(sandbox.home().path()));
}

TEST_F(Login, TheWelcomeShowsWhatTheReplyHolds) {
    struct Case {
        std::string reply;
        Rows welcome;
    };
    const Case cases[] = {
        {R"({"username":"ann"})", welcome("ann", "", std::nullopt)},
        {R"({"username":"ann","email":null,"expiresAt":" "})", welcome("ann", "", std::nullopt)},
        {R"({"username":7,"email":"a@x","expiresAt":"2025-03-01"})",
         welcome("7", "a@x", "2025-03-01")},
        {"", welcome("", "", std::nullopt)},
        {"[1]", welcome("", "", std::nullopt)},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.reply);
        RunResult r = loginAnswered(200, cs.reply);
        EXPECT_EQ(r.exitCode, 0);
        const Rows rows = loginRows(r.out);
        ASSERT_GE(rows.size(), 8u) << r.out;
        EXPECT_EQ(Rows(rows.begin() + 8, rows.end()), cs.welcome);
    }
}

// An empty success body is no JSON value at all: stored as null, which holds no credentials.
TEST_F(Login, AnEmptyReplyStoresNullAndLeavesNoUsableSession) {
    RunResult r = loginAnswered(200, "");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(utf8::trim(sessionText()), "null");

    RunResult list = sandbox.run({"--server", server.url(), "tunnel", "list"});
    EXPECT_EQ(list.exitCode, 1);
    EXPECT_EQ(screenRows(list.out), (Rows{c::fail("Fetching tunnels", "Invalid session.")}));
    EXPECT_EQ(server.requestCount(), 1u);  // the log-in alone
}

// After "Authenticated" a failure is no longer the guard's: one error line, and no temporary
// file stays behind.
TEST_F(Login, ASessionFileThatCannotBeWrittenFailsAfterTheLogIn) {
    struct Case {
        const char* what;
        fs::path blocker;  // relative to HOME
        fs::path made;     // what the test makes there: a file, or a directory with a file in it
        std::string message;
    };
    const Case cases[] = {
        {"the directory is a regular file", ".velkorin", ".velkorin",
         ": " + forPlatform("Not a directory", "Directory name invalid.")},
        {"the session file is a directory", ".velkorin/session.json",
         ".velkorin/session.json/inside", ": " + forPlatform("Is a directory", "Access denied.")},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        fs::remove_all(sandbox.home().path() / ".velkorin");
        writeFile(sandbox.home().path() / cs.made, "x");
        const std::set<std::string> before = treeOf(sandbox.home().path());

        RunResult r = loginAnswered(200, R"({"username":"ann","pat":"p"})");
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(
            screenRows(r.out),
            (Rows{AUTHENTICATED,
                  c::error(sandbox.shownPath(sandbox.home().path() / cs.blocker) + cs.message)}));
        EXPECT_EQ(treeOf(sandbox.home().path()), before);
        EXPECT_EQ(readFile(sandbox.home().path() / cs.made), "x");
    }
}

}  // namespace
}  // namespace velkorin::testing
