/*
 * Calls the HTTP client in process against servers on the local host and compares the request on
 * the wire, the returned reply and the failure text with literal expectations. Tests built on
 * FakeControlPlane first register a reply for a method and path, then make the call, then read
 * back the recorded requests. Tests built on RawHttpServer supply the response bytes themselves,
 * for exchanges such as interim responses, broken UTF-8 or silence. Expected failures pass through
 * failureOf, which turns raised or not raised into a plain string, so one comparison covers both.
 * The fixtures share the platform check in InProcess, which runs before the test body.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>

#include "cli/failure.hpp"
#include "cli/http_client.hpp"
#include "cli/velkorin_cli.hpp"
#include "support/fake_control_plane.hpp"
#include "support/program_under_test.hpp"

namespace velkorin::testing {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// An empty optional, not an empty string, stands for a call without authorization; the header test
// expects no Authorization line for it.
const std::optional<std::string> NO_AUTH;
const std::optional<std::string> AUTH = "Basic dXNlcjpwYXQ=";
// The wording a POST failure takes when the reply is HTML. The status is the only part that
// varies: the 502 case below expects the same "endpoint not found" sentence.
const std::string HTML_NOT_FOUND =
    "Server returned HTTP 404 \u2014 endpoint not found. "
    "Check --server URL or ~/.velkorin/.env";

// The message of the failure that the action raises, or a marker when it raises none.
std::string failureOf(const std::function<void()>& action) {
    // Only Failure is caught. An exception of another type leaves this helper and reaches
    // GoogleTest, so it cannot pass for an expected message.
    try {
        action();
    } catch (const Failure& failure) {
        return failure.what();
    }
    // A marker instead of an empty string keeps "nothing was raised" apart from a Failure whose
    // message is empty.
    return "<no failure>";
}

// Gets the expected text by running the client's own JSON reader over the same input, so the tests
// pin that its message is passed on unchanged without pinning its wording. For text that parses,
// this returns the "<no failure>" marker.
std::string jsonReaderMessage(const std::string& text) {
    return failureOf([&] { VelkorinCli::JSON.parse(text); });
}

std::string lower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for bytes above 0x7F.
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The headers of a recorded request, names in lower case, without Host (checked on its own).
std::multimap<std::string, std::string> headersBesidesHost(const RecordedRequest& request) {
    // A multimap keeps a header that was sent twice as two entries, so a duplicate makes the
    // comparison fail. Sorting by name also makes the order on the wire irrelevant.
    std::multimap<std::string, std::string> result;
    for (const auto& [name, value] : request.headers) {
        if (lower(name) != "host") {
            result.emplace(lower(name), value);
        }
    }
    return result;
}

// These tests call the client library in this process, so they test the Linux build whatever
// program is under test; the Windows client is the Windows unit tests' to check.
class InProcess : public ::testing::Test {
  protected:
    // The derived fixtures get this check by inheritance. One that defines its own SetUp has to
    // call this one, or the check is lost.
    void SetUp() override {
        VELKORIN_LINUX_ONLY("in-process test of the client library that this Linux process holds");
    }
};

// GoogleTest builds a new fixture object for each test, so registered replies and recorded
// requests do not carry over from one test to the next.
class HttpClientTest : public InProcess {
  protected:
    // Plain concatenation without any encoding, so the target has to bring its own leading slash
    // and its percent-escapes. The path test relies on this.
    std::string at(const std::string& target) const { return server.url() + target; }

    // Uses EXPECT because ASSERT macros return void and cannot stand in a function that returns a
    // value. Execution therefore goes on after a wrong count, and the check for an empty list
    // keeps front() from being called on it.
    RecordedRequest onlyRequest() const {
        const auto requests = server.requests();
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? RecordedRequest{} : requests.front();
    }

    FakeControlPlane server;
};

// Each operation sends exactly its own headers: nothing of curl's defaults (Accept: */*,
// Expect, a form Content-Type, a User-Agent), and no Authorization line without a value.
TEST_F(HttpClientTest, EachOperationSendsExactlyItsHeaders) {
    using Headers = std::multimap<std::string, std::string>;
    struct Case {
        const char* name;
        std::string method;
        // Deferred as a function so that the request goes out inside the loop, after the replies
        // are registered and the earlier records cleared.
        std::function<void()> call;
        // Names are written in lower case because headersBesidesHost lowers them before the
        // comparison.
        Headers expected;
        std::string body;
    };
    const std::string url = at("/api/x");
    const Json loginBody = {{"username", "ann"}};
    // Written out by hand rather than produced by the JSON writer, so it also checks the writer.
    // It is 18 bytes long, which makes the expected Content-Length "18".
    const std::string sentBody = R"({"username":"ann"})";
    const std::string length = std::to_string(sentBody.size());
    // Goes through send() instead of post(). An empty body and no body at all must look alike on
    // the wire: Content-Length 0 and no Content-Type.
    const auto emptyPost = [&](std::optional<std::string> body) {
        HttpRequest request = HttpRequest::prepare("POST", url);
        request.body = std::move(body);
        VelkorinCli::send(std::move(request), AUTH);
    };
    // The header set depends on the entry point. get, delete_ and send are expected to add Accept;
    // post sends Content-Type instead and no Accept; execute on a merely prepared request adds
    // nothing, as the bare HEAD shows.
    const Case cases[] = {
        {"get with authorization",
         "GET",
         [&] { VelkorinCli::get(url, AUTH); },
         {{"accept", "application/json"}, {"authorization", *AUTH}},
         ""},
        {"get without authorization",
         "GET",
         [&] { VelkorinCli::get(url, NO_AUTH); },
         {{"accept", "application/json"}},
         ""},
        {"delete with authorization",
         "DELETE",
         [&] { VelkorinCli::delete_(url, AUTH); },
         {{"accept", "application/json"}, {"authorization", *AUTH}},
         ""},
        {"delete without authorization",
         "DELETE",
         [&] { VelkorinCli::delete_(url, NO_AUTH); },
         {{"accept", "application/json"}},
         ""},
        {"post with authorization",
         "POST",
         [&] { VelkorinCli::post(url, loginBody, AUTH); },
         {{"authorization", *AUTH},
          {"content-length", length},
          {"content-type", "application/json"}},
         sentBody},
        {"post without authorization",
         "POST",
         [&] { VelkorinCli::post(url, loginBody, NO_AUTH); },
         {{"content-length", length}, {"content-type", "application/json"}},
         sentBody},
        {"send of an empty POST",
         "POST",
         [&] { emptyPost(""); },
         {{"accept", "application/json"}, {"authorization", *AUTH}, {"content-length", "0"}},
         ""},
        {"send of a POST without a body",
         "POST",
         [&] { emptyPost(std::nullopt); },
         {{"accept", "application/json"}, {"authorization", *AUTH}, {"content-length", "0"}},
         ""},
        {"bare HEAD",
         "HEAD",
         [&] { VelkorinCli::HTTP.execute(HttpRequest::prepare("HEAD", url)); },
         {},
         ""},
    };
    // The "{}" body matters because get and post parse what they receive. HEAD is not registered
    // here, as its case looks only at the request and not at the reply.
    for (const std::string method : {"GET", "POST", "DELETE"}) {
        server.on(method, "/api/x").reply(200, "{}", "application/json");
    }
    for (const Case& c : cases) {
        // onlyRequest expects a single record, so the previous case's request has to be dropped
        // first.
        server.clearRequests();
        c.call();
        const RecordedRequest request = onlyRequest();
        EXPECT_EQ(request.method, c.method) << c.name;
        EXPECT_EQ(request.target, "/api/x") << c.name;
        EXPECT_EQ(headersBesidesHost(request), c.expected) << c.name;
        // The port is part of Host because it is not the default port for http; it changes with
        // the server, so it cannot stand in the table.
        EXPECT_EQ(request.header("Host"), "127.0.0.1:" + std::to_string(server.port())) << c.name;
        EXPECT_EQ(request.body, c.body) << c.name;
    }
}

// curl would add "Expect: 100-continue" to a large POST and wait for the server's go-ahead.
TEST_F(HttpClientTest, ALargePostCarriesNoExpectHeader) {
    server.on("POST", "/api/agents/register").reply(201, R"({"nodeId":"n1"})", "application/json");
    // Two MiB of text is well above the size at which curl adds the Expect header by default.
    const Json body = {{"nodeId", std::string(2 * 1024 * 1024, 'x')}};
    const Json reply = VelkorinCli::post(at("/api/agents/register"), body, AUTH);
    EXPECT_EQ(memberText(reply, "nodeId", ""), "n1");
    const RecordedRequest request = onlyRequest();
    EXPECT_EQ(request.headerCount("Expect"), 0u);
    // Comparing the whole body also shows that nothing of the two MiB was cut off or sent twice.
    EXPECT_EQ(request.body, VelkorinCli::JSON.writeCompact(body));
}

TEST_F(HttpClientTest, PostSendsTheBodyAsCompactUtf8Json) {
    server.on("POST", "/api/tunnels/generate").reply(200, R"({"keygen":"k1"})", "application/json");
    Json body = Json::object();
    body["subdomain"] = "café";
    body["localPort"] = 3000;
    body["basicAuth"] = false;
    body["authUsername"] = nullptr;
    // The nesting of braces decides the JSON type: {"a", "b"} becomes an array, while the doubled
    // braces of the next line hold one name and value pair and become an object.
    body["routeKeys"] = {"a", "b"};
    body["hostInfo"] = {{"osName", "Linux"}};
    const Json reply = VelkorinCli::post(at("/api/tunnels/generate"), body, AUTH);
    EXPECT_EQ(memberText(reply, "keygen", ""), "k1");
    EXPECT_EQ(onlyRequest().body,
              R"({"subdomain":"café","localPort":3000,"basicAuth":false,"authUsername":null,)"
              R"("routeKeys":["a","b"],"hostInfo":{"osName":"Linux"}})");
}

// POST turns a failure status into text in a fixed order. An HTML content type wins even over a
// JSON body with a message, as the first case shows. Next comes "message", then "error", and last
// "HTTP <status>: " with the whole body.
TEST_F(HttpClientTest, PostFailuresFollowHtmlThenMessageThenErrorThenFallback) {
    struct Case {
        int status;
        std::string contentType;
        std::string body;
        std::string expected;
    };
    // Only a null or absent "message" lets "error" take over. A blank string or an object in
    // "message" skips "error" and goes straight to the fallback, while the number 42 is shown as
    // "42". The content type is compared with its case, so "TEXT/HTML" does not count as HTML and
    // the message is used.
    const Case cases[] = {
        {404, "text/html; charset=utf-8", R"({"message":"ignored"})", HTML_NOT_FOUND},
        {502, "text/html", "<html>Bad gateway</html>",
         "Server returned HTTP 502 \u2014 endpoint not found. Check --server URL or "
         "~/.velkorin/.env"},
        {400, "application/json", R"({"message":"Tunnel name taken"})", "Tunnel name taken"},
        {400, "application/json", R"({"error":"Bad Request"})", "Bad Request"},
        {400, "application/json", R"({"message":null,"error":"Bad Request"})", "Bad Request"},
        {400, "application/json", R"({"message":"  ","error":"Bad Request"})",
         R"(HTTP 400: {"message":"  ","error":"Bad Request"})"},
        {400, "application/json", R"({"message":"","error":"E"})",
         R"(HTTP 400: {"message":"","error":"E"})"},
        {400, "application/json", R"({"message":{"a":1},"error":"E"})",
         R"(HTTP 400: {"message":{"a":1},"error":"E"})"},
        {422, "application/json", R"({"message":42})", "42"},
        {409, "application/json", R"({"message":"Zoë’s tunnel ✔"})", "Zoë’s tunnel ✔"},
        {400, "application/json", R"(["message"])", R"(HTTP 400: ["message"])"},
        {500, "text/plain", "Internal failure", "HTTP 500: Internal failure"},
        {500, "", "", "HTTP 500: "},
        {400, "TEXT/HTML", R"({"message":"Upper-case HTML is no HTML"})",
         "Upper-case HTML is no HTML"},
    };
    for (const Case& c : cases) {
        // Registers the same method and path on every round; the loop counts on the newest reply
        // taking the place of the one before.
        server.on("POST", "/api/auth/login").reply(c.status, c.body, c.contentType);
        EXPECT_EQ(
            failureOf([&] { VelkorinCli::post(at("/api/auth/login"), Json::object(), NO_AUTH); }),
            c.expected)
            << c.status << " " << c.contentType << " " << c.body;
    }
}

// Unlike POST, these two do not look into the body: an HTML page and a JSON "message" both appear
// whole after the status.
TEST_F(HttpClientTest, GetAndDeleteFailuresCarryStatusAndWholeBody) {
    const std::string page = "<html><body><h1>Not Found</h1>\n</body></html>";
    server.on("GET", "/api/tunnels").reply(404, page, "text/html");
    EXPECT_EQ(failureOf([&] { VelkorinCli::get(at("/api/tunnels"), AUTH); }),
              "Server returned 404: " + page);

    // With no body the message still ends in the colon and space.
    server.on("GET", "/api/tunnels").reply(500);
    EXPECT_EQ(failureOf([&] { VelkorinCli::get(at("/api/tunnels"), AUTH); }),
              "Server returned 500: ");

    server.on("DELETE", "/api/tunnels/web/k1")
        .reply(403, R"({"message":"Forbidden"})", "application/json");
    EXPECT_EQ(failureOf([&] { VelkorinCli::delete_(at("/api/tunnels/web/k1"), AUTH); }),
              R"(Server returned 403: {"message":"Forbidden"})");
}

// send returns the reply as it came, so a caller that cares about the status has to test it. A 503
// raises nothing here.
TEST_F(HttpClientTest, SendChecksNoStatus) {
    server.on("POST", "/api/agents/n1/heartbeat").reply(503, "busy", "text/plain");
    HttpRequest request = HttpRequest::prepare("POST", at("/api/agents/n1/heartbeat"));
    request.body = "";
    const HttpReply reply = VelkorinCli::send(std::move(request), AUTH);
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(reply.body, "busy");
    EXPECT_EQ(reply.header("content-type"), "text/plain");
}

TEST_F(HttpClientTest, GetReadsABlankBodyAsAnEmptyObject) {
    // U+2028 is a line separator that takes three bytes in UTF-8, so a blank test that looks at
    // single ASCII bytes would miss it and pass the text to the JSON reader.
    for (const auto& [status, body] : {std::pair{200, ""}, std::pair{204, ""},
                                       std::pair{200, " \r\n\t"}, std::pair{200, "\u2028"}}) {
        server.on("GET", "/api/agents/allocate").reply(status, body, "application/json");
        const Json tree = VelkorinCli::get(at("/api/agents/allocate"), AUTH);
        EXPECT_TRUE(tree.is_object() && tree.empty()) << status << " " << tree.dump();
        // The empty object lets callers look up members without a special case: the lookup falls
        // through to the default.
        EXPECT_EQ(memberText(tree, "nodeId", "default"), "default");
    }
    server.on("GET", "/api/tunnels").reply(200, R"([{"tunnelName":"web"}])", "application/json");
    const Json list = VelkorinCli::get(at("/api/tunnels"), AUTH);
    ASSERT_TRUE(list.is_array());
    EXPECT_EQ(memberText(list.at(0), "tunnelName", ""), "web");

    // Only a blank body is replaced by an empty object. Other text that is not JSON fails, even
    // with status 200.
    server.on("GET", "/api/tunnels").reply(200, "not json", "application/json");
    EXPECT_EQ(failureOf([&] { VelkorinCli::get(at("/api/tunnels"), AUTH); }),
              jsonReaderMessage("not json"));
}

// POST differs from GET here: a blank body gives a null tree, not an empty object. memberText
// falls back to its default for both, but code that calls is_object() sees the difference. The 302
// shows that a redirect status is not a failure for POST.
TEST_F(HttpClientTest, PostReadsAnEmptySuccessBodyAsTheMissingNode) {
    for (const auto& [status, body] :
         {std::pair{201, ""}, std::pair{200, "  \n"}, std::pair{302, ""}}) {
        server.on("POST", "/api/agents/register").reply(status, body);
        const Json tree = VelkorinCli::post(at("/api/agents/register"), Json::object(), AUTH);
        EXPECT_TRUE(tree.is_null()) << status << " " << tree.dump();
        EXPECT_EQ(memberText(tree, "nodeId", "sent-id"), "sent-id");
    }
    // The HTML check belongs to failure statuses. With status 200 the page goes to the JSON
    // reader, whose message results.
    server.on("POST", "/api/agents/register").reply(200, "<html>", "text/html");
    EXPECT_EQ(
        failureOf([&] { VelkorinCli::post(at("/api/agents/register"), Json::object(), AUTH); }),
        jsonReaderMessage("<html>"));
}

TEST_F(HttpClientTest, RedirectsAreRepliesAndNeverFollowed) {
    const std::string page = "<html>Moved</html>";
    for (const std::string method : {"GET", "DELETE", "POST"}) {
        server.on(method, "/api/tunnels/web/k1")
            .reply(302, page, "text/html")
            .header("Location", "/api/elsewhere");
        // The redirect target has a working reply, so a client that followed Location would
        // succeed and leave an extra record instead of failing by chance.
        server.on(method, "/api/elsewhere").reply(200, R"({"followed":true})", "application/json");
    }
    // A 302 is not a failure status for GET, so the page is parsed as JSON and the reader
    // complains. DELETE gets the same reply and succeeds, since it does not parse the body.
    EXPECT_EQ(failureOf([&] { VelkorinCli::get(at("/api/tunnels/web/k1"), AUTH); }),
              jsonReaderMessage(page));
    EXPECT_EQ(failureOf([&] { VelkorinCli::delete_(at("/api/tunnels/web/k1"), AUTH); }),
              "<no failure>");
    const HttpReply reply =
        VelkorinCli::HTTP.execute(HttpRequest::prepare("HEAD", at("/api/tunnels/web/k1")));
    EXPECT_EQ(reply.status, 302);
    EXPECT_EQ(reply.header("location"), "/api/elsewhere");

    const auto requests = server.requests();
    // One request each for GET, DELETE and HEAD; a followed redirect would add a fourth.
    ASSERT_EQ(requests.size(), 3u);
    for (const RecordedRequest& request : requests) {
        EXPECT_EQ(request.target, "/api/tunnels/web/k1") << request.method;
    }
}

// The path goes out as built: no dot segment removed, no percent-encoding undone or added.
TEST_F(HttpClientTest, ThePathIsSentExactlyAsBuilt) {
    // By default curl resolves dot segments: "/api/tunnels/web/.." would go out as
    // "/api/tunnels/", so the DELETE would name another resource than the caller built.
    const std::string targets[] = {
        "/api/tunnels/web/..",
        "/api/tunnels/./k1",
        "/api/tunnels/a%2Fb/k%20y",
        "/api/tunnels/caf%C3%A9/%2E%2E",
    };
    for (const std::string& target : targets) {
        server.on("DELETE", target).reply(204);
    }
    for (const std::string& target : targets) {
        // The default reply (404) would fail the call if the server saw another target.
        EXPECT_EQ(failureOf([&] { VelkorinCli::delete_(at(target), AUTH); }), "<no failure>")
            << target;
    }
    const auto requests = server.requests();
    // Has to be an ASSERT: the loop below uses the request count to index targets, and more
    // requests than targets would read past the array.
    ASSERT_EQ(requests.size(), std::size(targets));
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].target, targets[i]);
    }
}

TEST_F(HttpClientTest, AUrlThatIsNotAbsoluteHttpWithAHostFailsBeforeSending) {
    // The live server's port goes into the bad URLs, so a request that slipped past the check
    // would arrive there and be counted.
    const std::string port = std::to_string(server.port());
    const std::string urls[] = {
        "ftp://127.0.0.1:" + port + "/api/tunnels",
        "127.0.0.1:" + port + "/api/tunnels",
        "/api/tunnels",
        "http://",
        "http://127.0.0.1:" + port + "/api/my tunnel",
        "",
    };
    for (const std::string& url : urls) {
        // The text from prepare serves as the reference for the two other ways in, so all three
        // have to report a bad URL identically.
        const std::string message = failureOf([&] { HttpRequest::prepare("GET", url); });
        EXPECT_TRUE(message.starts_with("Invalid URL \"" + url + "\": ")) << message;
        // The prefix alone is not enough; a reason has to follow it.
        EXPECT_GT(message.size(), ("Invalid URL \"" + url + "\": ").size()) << message;
        // A request built by hand is checked again when it is sent.
        EXPECT_EQ(failureOf([&] {
                      VelkorinCli::HTTP.execute(HttpRequest{"GET", url, {}, {}});
                  }),
                  message);
        EXPECT_EQ(failureOf([&] { VelkorinCli::get(url, AUTH); }), message);
    }
    EXPECT_EQ(server.requestCount(), 0u);

    // The scheme is accepted in upper case, so the check must not compare it with "http"
    // literally.
    server.on("GET", "/api/tunnels").reply(200, "[]", "application/json");
    EXPECT_EQ(VelkorinCli::get("HTTP://127.0.0.1:" + port + "/api/tunnels", AUTH), Json::array());
}

// Expected messages carry "***" in its place and are compared whole, so a password that leaks into
// a message fails the test.
const std::string PASSWORD = "pw-s3cr3t";
const std::string CREDENTIALS_REFUSED = "a user name or password in the URL is not supported";
// This is libcurl's own wording, as is the port number message further down; a libcurl that
// phrases them differently fails these comparisons.
const std::string NO_HOST_PART = "No host part in the URL";

// The scheme is quoted as the user typed it: "HTTPS:" in the URL gives "HTTPS:" in the message.
std::string slashesAfter(const std::string& scheme) {
    return "\"//\" must follow \"" + scheme + ":\"";
}

TEST_F(HttpClientTest, AUrlIsCheckedAsWrittenAndMayHoldNoUserNameOrPassword) {
    // Answers paths that have no registered reply with 200, so a URL that wrongly got through
    // would show as "<no failure>" and not as a 404. The two valid requests at the end rely on it
    // too.
    server.setDefaultReply({200, {}, "{}"});
    const std::string port = std::to_string(server.port());
    // Hides the fixture's at() inside this test; here it is only host and port, without a scheme.
    const std::string at = "127.0.0.1:" + port;
    struct Case {
        std::string url;
        std::string message;
    };
    // curl reads "http:/" and "http:///" before 127.0.0.1 as a request to it, and "http:/api/x"
    // as the host "api".
    const Case cases[] = {
        {"http:/" + at + "/api/x",
         "Invalid URL \"http:/" + at + "/api/x\": " + slashesAfter("http")},
        {"HTTPS:" + at + "/api/x",
         "Invalid URL \"HTTPS:" + at + "/api/x\": " + slashesAfter("HTTPS")},
        {"http:///" + at + "/api/x", "Invalid URL \"http:///" + at + "/api/x\": " + NO_HOST_PART},
        {"http:////" + at + "/api/x", "Invalid URL \"http:////" + at + "/api/x\": " + NO_HOST_PART},
        {"http:/api/x", "Invalid URL \"http:/api/x\": " + slashesAfter("http")},
        {"http://:" + port + "/api/x",
         "Invalid URL \"http://:" + port + "/api/x\": " + NO_HOST_PART},
        {"http://?x", "Invalid URL \"http://?x\": " + NO_HOST_PART},
        // User name, password or both: refused, and the message hides them.
        {"http://ann:" + PASSWORD + "@" + at + "/api/x",
         "Invalid URL \"http://***@" + at + "/api/x\": " + CREDENTIALS_REFUSED},
        {"HTTP://ann@" + at, "Invalid URL \"HTTP://***@" + at + "\": " + CREDENTIALS_REFUSED},
        {"http://:" + PASSWORD + "@" + at,
         "Invalid URL \"http://***@" + at + "\": " + CREDENTIALS_REFUSED},
        {"http://@" + at + "/", "Invalid URL \"http://***@" + at + "/\": " + CREDENTIALS_REFUSED},
        {"http://a:b@c:" + PASSWORD + "@" + at,
         "Invalid URL \"http://***@" + at + "\": " + CREDENTIALS_REFUSED},
        // Refused for another reason first: the password is hidden all the same.
        {"http:/ann:" + PASSWORD + "@" + at + "/api/x",
         "Invalid URL \"http:/***@" + at + "/api/x\": " + slashesAfter("http")},
        {"ftp://ann:" + PASSWORD + "@" + at,
         "Invalid URL \"ftp://***@" + at + "\": only http and https URLs are supported"},
        {"ann:" + PASSWORD + "@" + at,
         "Invalid URL \"***@" + at + "\": only http and https URLs are supported"},
        // A "/" ends the authority, so curl reads "pw" as the port; the rest is hidden too.
        {"http://ann:pw/" + PASSWORD + "@" + at + "/api?q=1",
         "Invalid URL \"http://***@" + at +
             "/api?q=1\": Port number was not a decimal number between 0 and 65535"},
    };
    for (const Case& k : cases) {
        // Three expectations share the loop body, so the trace names the URL for whichever fails.
        SCOPED_TRACE(k.url);
        EXPECT_EQ(failureOf([&] { HttpRequest::prepare("GET", k.url); }), k.message);
        // A request built by hand is checked again when it is sent.
        EXPECT_EQ(failureOf([&] {
                      VelkorinCli::HTTP.execute(HttpRequest{"GET", k.url, {}, {}});
                  }),
                  k.message);
        EXPECT_EQ(failureOf([&] { VelkorinCli::get(k.url, std::nullopt); }), k.message);
    }
    EXPECT_EQ(server.requestCount(), 0u);

    // An "@" after the authority, or a port, is no user name.
    EXPECT_EQ(failureOf([&] { VelkorinCli::get("http://" + at + "/api/a@b", std::nullopt); }),
              "<no failure>");
    // The "?" ends the authority without any slash before it, so this "@" belongs to the query and
    // must not be taken for credentials.
    EXPECT_EQ(failureOf([&] { VelkorinCli::get("http://" + at + "?to=a@b", std::nullopt); }),
              "<no failure>");
    ASSERT_EQ(server.requestCount(), 2u);
    EXPECT_EQ(server.requests()[0].headerCount("Authorization"), 0u);
}

// Has no FakeControlPlane, because its test needs a port on which nothing listens.
class HttpClientTransport : public InProcess {};

TEST_F(HttpClientTransport, ARefusedConnectionFailsWithCurlsMessage) {
    const int port = closedLocalPort();
    const std::string message = failureOf(
        [&] { VelkorinCli::get("http://127.0.0.1:" + std::to_string(port) + "/api", AUTH); });
    // Only the start is compared, since curl goes on with details such as the elapsed time.
    EXPECT_TRUE(message.starts_with("Failed to connect to 127.0.0.1 port " + std::to_string(port)))
        << message;
}

// A proxy named in the environment must not divert the request.
TEST_F(HttpClientTest, IgnoresProxySettingsOfTheEnvironment) {
    // Nothing listens on the proxy's port, so a client that obeyed the variables would fail to
    // connect and the message would differ from the marker.
    const std::string proxy = "http://127.0.0.1:" + std::to_string(closedLocalPort());
    const char* names[] = {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
    for (const char* name : names) {
        setenv(name, proxy.c_str(), 1);
    }
    server.on("GET", "/api/tunnels/active").reply(200, "[]", "application/json");
    const std::string message =
        failureOf([&] { VelkorinCli::get(at("/api/tunnels/active"), NO_AUTH); });
    // Clears the variables before any expectation is checked. They belong to the whole process and
    // would otherwise reach later tests.
    for (const char* name : names) {
        unsetenv(name);
    }
    EXPECT_EQ(message, "<no failure>");
    EXPECT_EQ(onlyRequest().target, "/api/tunnels/active");
}

TEST_F(HttpClientTest, ATimeLimitEndsARequestWhoseReplyIsLate) {
    // The delay of 5000 ms lies beyond both the limit of 300 ms and the upper bound of 3000 ms, so
    // a client that ignored the limit could not pass.
    server.on("GET", "/slow").reply(200, "{}").delay(milliseconds(5000));
    const auto start = Clock::now();
    const std::string message = failureOf(
        [&] { VelkorinCli::HTTP.execute(HttpRequest::prepare("GET", at("/slow")), 300); });
    const auto elapsed = Clock::now() - start;
    EXPECT_NE(message.find("timed out"), std::string::npos) << message;
    // Allows 20 ms below the limit for timer rounding. A much earlier end would mean that the
    // request failed for some other reason.
    EXPECT_GE(elapsed, milliseconds(280));
    EXPECT_LT(elapsed, milliseconds(3000));
    // The destructor cuts the delayed reply short instead of waiting out its five seconds.
}

class RawReplies : public InProcess {};

TEST_F(RawReplies, AHeadToAServerThatNeverAnswersFailsAtItsTimeLimit) {
    RawHttpServer silent("", RawHttpServer::Mode::NeverAnswer);
    const auto start = Clock::now();
    const std::string message = failureOf([&] {
        VelkorinCli::HTTP.execute(HttpRequest::prepare("HEAD", silent.url() + "/web/k1/"), 400);
    });
    const auto elapsed = Clock::now() - start;
    EXPECT_NE(message.find("timed out"), std::string::npos) << message;
    EXPECT_GE(elapsed, milliseconds(380));
    EXPECT_LT(elapsed, milliseconds(3000));
    // Shows that the request did arrive, so the time was spent waiting for the reply and not on
    // connecting. The ASSERT guards the index on the next line.
    ASSERT_EQ(silent.requests().size(), 1u);
    EXPECT_TRUE(silent.requests()[0].starts_with("HEAD /web/k1/ HTTP/1.1\r\n"));
}

TEST_F(RawReplies, IllFormedUtf8InABodyBecomesReplacementCharacters) {
    // FF and FE cannot occur in UTF-8, and C3 opens a two-byte sequence that the end of the body
    // cuts off. Content-Length counts these raw bytes, 11 in all, not the longer repaired text.
    const std::string body = "ok \xFF\xFE end \xC3";
    RawHttpServer server(
        "HTTP/1.1 500 Internal Server Error\r\n"
        "Content-Type: text/plain; charset=iso-8859-1\r\n"
        "Content-Length: " +
        std::to_string(body.size()) +
        "\r\n"
        "Connection: close\r\n\r\n" +
        body);
    // One replacement character for each bad byte. The declared iso-8859-1 charset has no effect;
    // under it FF would have become "ÿ".
    const std::string repaired = "ok \uFFFD\uFFFD end \uFFFD";
    const HttpReply reply =
        VelkorinCli::HTTP.execute(HttpRequest::prepare("GET", server.url() + "/"));
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, repaired);
    EXPECT_EQ(failureOf([&] { VelkorinCli::get(server.url() + "/api/tunnels", AUTH); }),
              "Server returned 500: " + repaired);
}

TEST_F(RawReplies, OnlyTheFinalResponsesHeadersAreKept) {
    RawHttpServer server(
        "HTTP/1.1 100 Continue\r\nX-Interim: yes\r\n\r\n"
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-Multi: one\r\n"
        "x-multi: two\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
    const HttpReply reply =
        VelkorinCli::HTTP.execute(HttpRequest::prepare("GET", server.url() + "/"));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "{}");
    // A header that is absent reads as an empty string, so X-Interim from the 100 response was
    // dropped.
    EXPECT_EQ(reply.header("x-interim"), "");
    // Lookup ignores case and returns the first of several values, though the full list below
    // keeps both.
    EXPECT_EQ(reply.header("X-MULTI"), "one");
    EXPECT_EQ(reply.header("content-type"), "application/json");
    // The stored list keeps the order, the spelling of the names and the repeated header just as
    // the server sent them.
    const HttpHeaders expected = {{"Content-Type", "application/json"},
                                  {"X-Multi", "one"},
                                  {"x-multi", "two"},
                                  {"Content-Length", "2"},
                                  {"Connection", "close"}};
    EXPECT_EQ(reply.headers, expected);
}

// curl waits for a final response after an interim one; only a request that asks for it takes
// an interim response that ends the exchange as its reply.
TEST_F(RawReplies, AnInterimResponseWithoutAFinalOneIsAFailureUnlessTheRequestTakesIt) {
    RawHttpServer server("HTTP/1.1 199 Odd\r\nX-Odd: yes\r\n\r\n");
    // Checks only that the call fails, without pinning the text.
    EXPECT_NE(failureOf([&] { VelkorinCli::get(server.url() + "/api/tunnels", AUTH); }),
              "<no failure>");
    HttpRequest request = HttpRequest::prepare("HEAD", server.url() + "/");
    // The same server bytes now give a normal reply with status 199 and its headers; this flag
    // makes the difference.
    request.interimMayEnd = true;
    const HttpReply reply = VelkorinCli::HTTP.execute(request, 6000);
    EXPECT_EQ(reply.status, 199);
    EXPECT_EQ(reply.header("x-odd"), "yes");
}

// A HEAD reply announces a length but carries no body; waiting for one would hang the probe.
TEST_F(RawReplies, AHeadReplyWithALengthAndNoBodyEndsAtOnce) {
    RawHttpServer server(
        "HTTP/1.1 301 Moved Permanently\r\nLocation: /elsewhere\r\n"
        "Content-Length: 1234\r\n\r\n");
    const auto start = Clock::now();
    const HttpReply reply =
        VelkorinCli::HTTP.execute(HttpRequest::prepare("HEAD", server.url() + "/"), 6000);
    // The bound lies well under the limit of 6000 ms, so a client that waited for the 1234
    // announced bytes until its time ran out would fail here.
    EXPECT_LT(Clock::now() - start, milliseconds(3000));
    EXPECT_EQ(reply.status, 301);
    EXPECT_EQ(reply.body, "");
}

}  // namespace
}  // namespace velkorin::testing
