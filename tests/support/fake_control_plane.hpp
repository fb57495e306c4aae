#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace velkorin::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as the server received it.
struct RecordedRequest {
    std::string method;
    std::string target;  // the request target as sent: path and query, still percent-encoded
    HeaderList headers;  // every header line received, names as sent, sorted by name
    std::string body;
    std::chrono::steady_clock::time_point receivedAt;  // once the whole request had arrived

    // The first value of the header (name in any letter case), or no value.
    std::optional<std::string> header(const std::string& name) const;
    std::size_t headerCount(const std::string& name) const;
};

struct CannedReply {
    int status = 200;
    HeaderList headers;
    std::string body;
    std::chrono::milliseconds delay{0};
    bool endless = false;  // the body never ends: see Route::endless
};

// An HTTP server on 127.0.0.1, on a port the system chooses, serving on its own thread from the
// constructor to the destructor. Each test programs a reply per method and raw request target;
// anything unprogrammed gets the default reply (404 "no route"). Every request is recorded.
class FakeControlPlane {
  public:
    // Programs the reply of one route; calls chain.
    class Route {
      public:
        // With no content type, an empty body goes out without a Content-Type header; the
        // server library labels a non-empty one text/plain.
        Route& reply(int status, std::string body = "", std::string contentType = "");
        Route& header(std::string name, std::string value);
        Route& delay(std::chrono::milliseconds delay);
        // The body of the reply never ends: chunks of spaces, chunked, as fast as the client
        // takes them, until it goes away or the server stops.
        Route& endless();

      private:
        friend class FakeControlPlane;
        Route(FakeControlPlane& server, std::string key) : server_(server), key_(std::move(key)) {}
        FakeControlPlane& server_;
        std::string key_;
    };

    enum class Transport { Http, SelfSignedHttps };

    explicit FakeControlPlane(Transport transport = Transport::Http);
    ~FakeControlPlane();
    FakeControlPlane(const FakeControlPlane&) = delete;
    FakeControlPlane& operator=(const FakeControlPlane&) = delete;

    // The route for the method and the exact request target, e.g. on("GET", "/api/tunnels").
    Route on(const std::string& method, const std::string& target);
    void setDefaultReply(CannedReply reply);

    int port() const { return port_; }
    std::string url() const;  // "http://127.0.0.1:PORT", or "https://" with a certificate

    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount() const;
    // Waits until at least count requests have arrived; false when the time runs out first.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
    void clearRequests();

  private:
    CannedReply replyFor(const std::string& method, const std::string& target) const;
    void record(RecordedRequest request);
    // A delayed reply waits here; the destructor cuts the wait short.
    void pause(std::chrono::milliseconds delay);

    std::unique_ptr<httplib::Server> server_;
    bool https_ = false;
    std::thread thread_;
    int port_ = 0;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    std::map<std::string, CannedReply> routes_;
    CannedReply defaultReply_;
    std::vector<RecordedRequest> requests_;
};

// A TCP server on 127.0.0.1 that answers every connection with programmed raw bytes, for replies
// that a real HTTP server would not produce (ill-formed UTF-8, interim responses, no answer).
// It reads the request head (up to the empty line), then writes the bytes and ends its side of
// the connection; with AnswerAndHold it writes them and keeps the connection open (a reply that
// never ends); with NeverAnswer it holds the connection open without writing. Held connections
// last until the server is destroyed.
class RawHttpServer {
  public:
    enum class Mode { AnswerAndClose, AnswerAndHold, NeverAnswer };

    explicit RawHttpServer(std::string response, Mode mode = Mode::AnswerAndClose);
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    int port() const { return port_; }
    std::string url() const;  // "http://127.0.0.1:PORT"

    // The request heads received so far, raw.
    std::vector<std::string> requests() const;

  private:
    void serve();

    std::string response_;
    Mode mode_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

// A port on 127.0.0.1 where nothing listens (a connection to it is refused).
int closedLocalPort();

}  // namespace velkorin::testing
