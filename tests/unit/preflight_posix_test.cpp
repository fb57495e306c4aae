// The local port check and the URL probe against the POSIX test servers (the listener, the
// fake control plane); the Windows program meets them in the black-box suite.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/failure.hpp"
#include "cli/preflight.hpp"
#include "platform/net.hpp"
#include "support/capture.hpp"
#include "support/console_text.hpp"
#include "support/fake_control_plane.hpp"
#include "support/local_listener.hpp"
#include "support/process_runner.hpp"

namespace velkorin {
namespace {

namespace c = testing::console;
using Preflight = VelkorinCli::Preflight;
using Rows = std::vector<std::string>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testing::LocalListener;
using testing::RawHttpServer;
using testing::RefusingPort;

milliseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

TEST(IsPortOpenPosix, AListenerSeesOneConnectionThatCarriesNothingAndIsClosedAtOnce) {
    LocalListener listener;
    EXPECT_TRUE(Preflight::isPortOpen(listener.port()));
    expectOneSilentConnection(listener);
}

TEST(IsPortOpenPosix, NothingAcceptingGivesFalseAtOnce) {
    RefusingPort refusing;
    ASSERT_TRUE(refusing.ok());
    // Port 0 passes the range test, but nothing can be reached on it.
    for (const int port : {refusing.port(), 0}) {
        const auto start = Clock::now();
        EXPECT_FALSE(Preflight::isPortOpen(port)) << port;
        EXPECT_LT(since(start), milliseconds(1000)) << port;
    }
}

// The check's connection goes to each address in its order until one accepts: a service on one
// loopback address only is found whichever address comes first, with the other one refused there.
// All attempts share the one limit, so a first address that never answers uses it up.
TEST(ConnectToFirstAcceptingPosix, TriesEachAddressInOrderWithinOneLimit) {
    using Mode = LocalListener::Mode;
    enum class First { Refuses, NeverAnswers };
    struct Case {
        int firstFamily;
        First first;
        bool reached;
    };
    const Case cases[] = {
        {AF_INET6, First::Refuses, true},
        {AF_INET, First::Refuses, true},
        {AF_INET6, First::NeverAnswers, false},
    };
    for (const Case& k : cases) {
        const int otherFamily = k.firstFamily == AF_INET6 ? AF_INET : AF_INET6;
        const std::vector<std::string> order{testing::loopbackAddress(k.firstFamily).host(),
                                             testing::loopbackAddress(otherFamily).host()};
        bool done = false;
        for (int attempt = 0; attempt < 5 && !done; ++attempt) {
            LocalListener service(testing::loopbackAddress(otherFamily), Mode::Accept);
            const testing::SocketAddress first =
                testing::loopbackAddress(k.firstFamily).withPort(service.port());
            std::optional<RefusingPort> refusing;
            std::optional<LocalListener> filtered;
            try {
                if (k.first == First::Refuses) {
                    refusing.emplace(first);
                } else {
                    filtered.emplace(first, Mode::Filtered);
                }
            } catch (const std::exception&) {
                continue;  // the port is taken on the first address; try another one
            }
            if (refusing && !refusing->ok()) {
                continue;
            }
            done = true;
            const auto start = Clock::now();
            EXPECT_EQ(platform::connectToFirstAccepting(order, service.port(), 1500), k.reached)
                << order[0];
            if (k.reached) {
                expectOneSilentConnection(service);
                EXPECT_LT(since(start), milliseconds(1000)) << order[0];
            } else {
                EXPECT_GE(since(start), milliseconds(1450));
                EXPECT_LT(since(start), milliseconds(2500));
                EXPECT_EQ(service.acceptedCount(), 0u);
            }
        }
        if (!done) {
            ADD_FAILURE() << "no port free on both loopback addresses";
        }
    }
    EXPECT_FALSE(platform::connectToFirstAccepting({}, 80, 1500));
}

TEST(IsPortOpenPosix, AFilteredPortGivesFalseAfterTheConnectTimeLimit) {
    LocalListener filtered(LocalListener::Mode::Filtered);
    const auto start = Clock::now();
    EXPECT_FALSE(Preflight::isPortOpen(filtered.port()));
    const milliseconds elapsed = since(start);
    EXPECT_GE(elapsed, milliseconds(1450));
    EXPECT_LT(elapsed, milliseconds(3000));
}

class ProbeUrlPosix : public ::testing::Test {
  protected:
    testing::FakeControlPlane server;
};

TEST_F(ProbeUrlPosix, GivesTheStatusOfTheOneHeadRequestUnchanged) {
    server.on("GET", "/web/k1/").header("Location", "/unserved/");
    for (const int status : {200, 204, 301, 302, 404, 499, 500, 502, 503}) {
        server.clearRequests();
        server.on("GET", "/web/k1/").reply(status, "a body the probe never reads", "text/plain");
        EXPECT_EQ(Preflight::probeUrl(server.url() + "/web/k1/"), status);
        // Redirects are not followed: the one request is all that reached the server.
        ASSERT_EQ(server.requestCount(), 1u) << status;
        EXPECT_EQ(server.requests()[0].method, "HEAD");
        EXPECT_EQ(server.requests()[0].target, "/web/k1/");
    }
}

TEST_F(ProbeUrlPosix, NoResponseGivesMinusOne) {
    RefusingPort refused;
    ASSERT_TRUE(refused.ok());
    const std::string urls[] = {
        "http://localhost:" + std::to_string(refused.port()) + "/web/k1/",
        server.url() + "/a b/k1/",  // a tunnel name with a space: no URL
        "ftp://127.0.0.1/web/k1/",
        "127.0.0.1/web/k1/",
        "",
    };
    for (const std::string& url : urls) {
        EXPECT_EQ(Preflight::probeUrl(url), -1) << url;
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

// A status below 200 can only come as an interim response; when the server ends the connection
// after it, without a final one, it is what the URL answered.
TEST_F(ProbeUrlPosix, AnInterimStatusThatEndsTheExchangeIsTheAnswer) {
    RawHttpServer raw("HTTP/1.1 199 Odd\r\n\r\n");
    EXPECT_EQ(Preflight::probeUrl(raw.url() + "/web/k1/"), 199);
    RawHttpServer continued(
        "HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n"
        "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(Preflight::probeUrl(continued.url() + "/web/k1/"), 200);
}

TEST_F(ProbeUrlPosix, AServerThatNeverAnswersGivesMinusOneAfterSixSeconds) {
    RawHttpServer silent("", RawHttpServer::Mode::NeverAnswer);
    const auto start = Clock::now();
    EXPECT_EQ(Preflight::probeUrl(silent.url() + "/web/k1/"), -1);
    const milliseconds elapsed = since(start);
    EXPECT_GE(elapsed, milliseconds(5900));
    EXPECT_LT(elapsed, milliseconds(8000));
    ASSERT_EQ(silent.requests().size(), 1u);
    EXPECT_TRUE(silent.requests()[0].starts_with("HEAD /web/k1/ HTTP/1.1\r\n"))
        << silent.requests()[0];
}

// The per-command texts; the codes between 200 and 499 read alike in every command.
TEST_F(ProbeUrlPosix, ThePublicUrlProbeLinePerCommand) {
    const std::string label = "Probing public URL";
    RefusingPort refused;
    ASSERT_TRUE(refused.ok());
    const std::string unreachable = "http://localhost:" + std::to_string(refused.port()) + "/x/";
    server.on("GET", "/bad/").reply(502);
    server.on("GET", "/odd/").reply(418);
    const std::string proceeding = " \u2014 proceeding";
    struct Case {
        const Preflight::ProbeTexts& texts;
        std::string url;
        std::string row;
    };
    const Case cases[] = {
        {Preflight::CREATE_TEXTS, unreachable,
         c::warn(label, "Public URL not reachable \u2014 tunnel not connected yet")},
        {Preflight::OPEN_TEXTS, unreachable,
         c::warn(label, "Public URL not reachable yet \u2014 will start SSH now")},
        {Preflight::CONNECT_TEXTS, unreachable,
         c::warn(label, "Public URL not reachable \u2014 will start SSH now")},
        {Preflight::CREATE_TEXTS, server.url() + "/bad/",
         c::warn(label, "Public URL returned HTTP 502")},
        {Preflight::OPEN_TEXTS, server.url() + "/bad/",
         c::warn(label, "Public URL returned HTTP 502" + proceeding)},
        {Preflight::CONNECT_TEXTS, server.url() + "/bad/",
         c::warn(label, "Public URL returned HTTP 502" + proceeding)},
        {Preflight::OPEN_TEXTS, server.url() + "/odd/",
         c::done(label, "Public URL responded  HTTP 418")},
        {Preflight::CONNECT_TEXTS, server.url() + "/odd/",
         c::done(label, "Public URL responded  HTTP 418")},
    };
    for (const Case& k : cases) {
        const std::string out =
            testing::captureStdout([&] { Preflight::probePublicUrl(k.url, k.texts); });
        EXPECT_EQ(testing::screenRows(out), Rows{k.row}) << k.url;
    }
    RawHttpServer interim("HTTP/1.1 199 Odd\r\n\r\n");
    const std::string out = testing::captureStdout(
        [&] { Preflight::probePublicUrl(interim.url() + "/", Preflight::OPEN_TEXTS); });
    EXPECT_EQ(testing::screenRows(out),
              Rows{c::warn(label, "Public URL returned HTTP 199" + proceeding)});
}

}  // namespace
}  // namespace velkorin
