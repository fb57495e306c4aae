/*
 * Pins down how a login session is kept on disk and turned into an HTTP Basic authorization
 * header. The fixture points the static path SESSION_FILE into a temporary directory, so a test
 * starts without a session. Tests then plant raw text with session() or write through
 * writeSessionFile, and read the result back through root_. Expiry to the nanosecond is checked
 * without a file, by passing the current time to unexpiredSession as an argument.
 */
#include <gtest/gtest.h>

#include "cli/failure.hpp"
#include "cli/session_store.hpp"
#include "cli/velkorin_cli.hpp"
#include "support/console_text.hpp"
#include "support/system.hpp"
#include "support/temp_dir.hpp"

namespace velkorin {
namespace {

using testing::TempDir;
using testing::writeFile;

// Turns the action's exception into its message, for types derived from std::exception; others
// pass through to the test framework. The text for no failure equals no expected message, so an
// action that wrongly succeeds fails the comparison.
std::string failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no failure>";
}

class SessionStore : public ::testing::Test {
  protected:
    void SetUp() override {
        // SESSION_FILE is static and outlives the test, so TearDown needs the earlier value.
        // Without it, later tests in the same process would go on using a path inside this test's
        // directory.
        saved_ = VelkorinCli::SESSION_FILE;
        VelkorinCli::SESSION_FILE = (dir_.path() / ".velkorin" / "session.json").string();
    }
    void TearDown() override { VelkorinCli::SESSION_FILE = saved_; }
    void session(const std::string& content) { writeFile(VelkorinCli::SESSION_FILE, content); }

    TempDir dir_;
    VelkorinCli root_;
    std::string saved_;
};

TEST_F(SessionStore, NoFileAsksForALogin) {
    EXPECT_EQ(failureOf([&] { root_.readSession(); }), "Run `velkorin login` first.");
    EXPECT_EQ(failureOf([&] { root_.authorizationHeader(); }), "Run `velkorin login` first.");
}

TEST_F(SessionStore, AuthorizationFromTheSession) {
    struct Case {
        std::string content;
        std::string result;  // the header, or the failure's message
    };
    // A pat that is present and not null wins, even when empty; otherwise the token is the secret.
    // An empty username is accepted: ":t1" encodes to OnQx. A missing or null username, no secret
    // at all, an empty file or a root that is not an object gives "Invalid session.". A number is
    // taken as its text, so 42 becomes "42". A null expiry counts as none, while one that is not a
    // full instant fails with its own message.
    const Case cases[] = {
        {R"({"username":"ann","pat":"p1","token":"t1"})", VelkorinCli::basicAuth("ann", "p1")},
        {R"({"username":"ann","pat":"","token":"t1"})", VelkorinCli::basicAuth("ann", "")},
        {R"({"username":"ann","pat":null,"token":"t1"})", VelkorinCli::basicAuth("ann", "t1")},
        {R"({"username":"ann","token":"t1"})", VelkorinCli::basicAuth("ann", "t1")},
        {R"({"username":"","token":"t1"})", "Basic OnQx"},
        {R"({"username":"ann","pat":42})", VelkorinCli::basicAuth("ann", "42")},
        {R"({"token":"t1"})", "Invalid session."},
        {R"({"username":null,"token":"t1"})", "Invalid session."},
        {R"({"username":"ann"})", "Invalid session."},
        {R"({"username":"ann","pat":null,"token":null})", "Invalid session."},
        {"", "Invalid session."},
        {"  \n", "Invalid session."},
        {"null", "Invalid session."},
        {R"(["username","ann"])", "Invalid session."},
        {R"({"username":"ann","token":"t1","expiresAt":null})",
         VelkorinCli::basicAuth("ann", "t1")},
        {R"({"username":"ann","token":"t1","expiresAt":"2999-01-01T00:00:00Z"})",
         VelkorinCli::basicAuth("ann", "t1")},
        {R"({"username":"ann","token":"t1","expiresAt":"2000-01-01T00:00:00Z"})",
         "Session expired. Run `velkorin login`."},
        {R"({"username":"ann","token":"t1","expiresAt":""})",
         "Text '' could not be parsed as an ISO-8601 instant."},
        {R"({"username":"ann","token":"t1","expiresAt":1735689600})",
         "Text '1735689600' could not be parsed as an ISO-8601 instant."},
        {R"({"username":"ann","token":"t1","expiresAt":"2999-01-01"})",
         "Text '2999-01-01' could not be parsed as an ISO-8601 instant."},
    };
    for (const Case& c : cases) {
        session(c.content);
        std::string result;
        try {
            result = root_.authorizationHeader();
        } catch (const Failure& e) {
            // Only Failure is caught, so an exception of an unrelated type fails the test even if
            // it carries the expected text.
            result = e.what();
        }
        EXPECT_EQ(result, c.result) << c.content;
    }
}

TEST_F(SessionStore, ANonJsonFileFailsWithTheReadersMessage) {
    session("not json");
    const std::string message = failureOf([&] { root_.readSession(); });
    EXPECT_NE(message.find("parse error"), std::string::npos) << message;
    // The JSON library puts a bracketed tag in front of its messages; the reader has to drop it
    // and keep the rest.
    EXPECT_EQ(message.find("[json.exception"), std::string::npos) << message;
}

TEST_F(SessionStore, ExpiryIsComparedToTheNanosecondAfterTheOffset) {
    const Json session = Json::parse(R"({"expiresAt":"2025-03-01T12:15:59.000000005+02:00"})");
    const Instant expiry{1740824159, 5};  // 10:15:59.000000005Z
    // The session still holds at the exact instant of its expiry, nanosecond 5, and is expired
    // from nanosecond 6 on.
    EXPECT_NO_THROW(unexpiredSession(session, expiry));
    EXPECT_NO_THROW(unexpiredSession(session, Instant{1740824159, 4}));
    EXPECT_EQ(failureOf([&] {
                  unexpiredSession(session, Instant{1740824159, 6});
              }),
              "Session expired. Run `velkorin login`.");
    EXPECT_EQ(failureOf([&] {
                  // This is 12:15:59Z, 7200 seconds after the expiry. Were the +02:00 ignored, the
                  // expiry would read as 12:15:59.000000005Z and the session would still pass
                  // here.
                  unexpiredSession(session, Instant{1740831359, 0});
              }),
              "Session expired. Run `velkorin login`.");
}

TEST(BasicAuth, EncodesUserColonSecretInStandardBase64) {
    EXPECT_EQ(VelkorinCli::basicAuth("Aladdin", "open sesame"),
              "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    EXPECT_EQ(VelkorinCli::basicAuth("", ""), "Basic Og==");
    EXPECT_EQ(VelkorinCli::basicAuth("a:b", "c"), "Basic YTpiOmM=");
    // Bytes that the URL-safe alphabet writes differently: "+" and "/" stay.
    EXPECT_EQ(VelkorinCli::basicAuth("\xfb\xff", "\xbf"), "Basic +/86vw==");
    // The UTF-8 bytes are encoded as they stand: 6A C3 BC gives "asO8".
    EXPECT_EQ(VelkorinCli::basicAuth("j\xC3\xBCrgen", "x"), "Basic asO8cmdlbjp4");
}

TEST_F(SessionStore, PosixModesOfTheWrittenDirectoryAndFile) {
    VELKORIN_POSIX_ONLY("permission bits");
    // Neither the directory nor the file exists yet, so both modes are the ones writeSessionFile
    // gives: access for the owner alone.
    writeSessionFile(VelkorinCli::SESSION_FILE, Json::object());
    EXPECT_EQ(testing::posixMode(VelkorinCli::SESSION_FILE), 0600u);
    EXPECT_EQ(testing::posixMode(dir_.path() / ".velkorin"), 0700u);
}

TEST_F(SessionStore, WriteCreatesTheDirectoryAndThePrettyFile) {
    // The keys are not in alphabetical order, so the expected text also shows that the reply's
    // order is kept.
    const Json reply = Json::parse(R"({"username":"ann","nested":{"a":[1,"x"]},"empty":{}})");
    writeSessionFile(VelkorinCli::SESSION_FILE, reply);
    // Written with the platform's line end, like the console text.
    EXPECT_EQ(testing::readFile(VelkorinCli::SESSION_FILE),
              testing::lineEnds("{\n"
                                "  \"username\" : \"ann\",\n"
                                "  \"nested\" : {\n"
                                "    \"a\" : [\n"
                                "      1,\n"
                                "      \"x\"\n"
                                "    ]\n"
                                "  },\n"
                                "  \"empty\" : { }\n"
                                "}\n"));
    EXPECT_EQ(root_.readSession(), reply);

    // Writing over the longer file must replace it whole, or old bytes would follow "null".
    // readSession hands the null back without failing; it is authorizationHeader that rejects it.
    writeSessionFile(VelkorinCli::SESSION_FILE, Json());
    EXPECT_EQ(testing::readFile(VelkorinCli::SESSION_FILE), testing::lineEnds("null\n"));
    EXPECT_TRUE(root_.readSession().is_null());
}

TEST_F(SessionStore, PosixModesOfAnExistingDirectoryStayUnchanged) {
    VELKORIN_POSIX_ONLY("permission bits");
    const std::filesystem::path folder = dir_.path() / ".velkorin";
    std::filesystem::create_directories(folder);
    // Set explicitly, because what create_directories grants depends on the umask. 0755 differs
    // from the 0700 of a newly made directory, so a change would show.
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
    writeSessionFile(VelkorinCli::SESSION_FILE, Json::object());
    EXPECT_EQ(testing::posixMode(folder), 0755u);
}

TEST_F(SessionStore, DeleteKeepsTheDirectoryAndToleratesNoFile) {
    // A neighbour in the same directory shows that only the session file is removed.
    writeFile(dir_.path() / ".velkorin" / ".env", "K=v\n");
    session("{}");
    deleteSessionFile(VelkorinCli::SESSION_FILE);
    EXPECT_FALSE(std::filesystem::exists(VelkorinCli::SESSION_FILE));
    EXPECT_TRUE(std::filesystem::exists(dir_.path() / ".velkorin" / ".env"));
    EXPECT_NO_THROW(deleteSessionFile(VelkorinCli::SESSION_FILE));
}

}  // namespace
}  // namespace velkorin
