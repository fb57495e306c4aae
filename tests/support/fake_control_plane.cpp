#include "support/fake_control_plane.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>

#include <httplib.h>

#include "support/self_signed_tls.hpp"

namespace velkorin::testing {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

bool equalsIgnoreCase(const std::string& a, const std::string& b) {
    return std::ranges::equal(
        a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// The server library files the peer's and its own address among the request headers; they
// were never sent.
bool isAddedByServer(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
           name == "LOCAL_PORT";
}

// The query is part of the key, so "GET /a" and "GET /a?x=1" are two routes.
std::string routeKey(const std::string& method, const std::string& target) {
    return method + " " + target;
}

std::string localUrl(int port, bool https = false) {
    return (https ? "https" : "http") + std::string("://127.0.0.1:") + std::to_string(port);
}

// A TCP socket bound to 127.0.0.1 on a port that the system chooses; listening when asked.
int bindLoopback(int& port, bool listening) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("socket failed");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    // The checks run left to right and stop at the first failure. After a successful bind,
    // getsockname overwrites the zero port in address with the one the system chose.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (listening && ::listen(fd, 16) != 0) ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("could not bind on 127.0.0.1");
    }
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoreCase(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

std::size_t RecordedRequest::headerCount(const std::string& name) const {
    return static_cast<std::size_t>(std::ranges::count_if(
        headers, [&](const auto& header) { return equalsIgnoreCase(header.first, name); }));
}

// Creates the route if there is none yet, and replaces only status, body and Content-Type: a
// delay, an endless flag and other headers set earlier stay. The old Content-Type is erased first,
// so calling reply twice does not list two of them.
FakeControlPlane::Route& FakeControlPlane::Route::reply(int status, std::string body,
                                                        std::string contentType) {
    std::lock_guard lock(server_.mutex_);
    CannedReply& canned = server_.routes_[key_];
    canned.status = status;
    canned.body = std::move(body);
    std::erase_if(canned.headers, [](const auto& header) {
        return equalsIgnoreCase(header.first, "Content-Type");
    });
    if (!contentType.empty()) {
        canned.headers.emplace_back("Content-Type", std::move(contentType));
    }
    return *this;
}

// Appends without replacing, so the same name can be listed several times. On a target not
// programmed before, this alone creates a route that answers 200 with an empty body.
FakeControlPlane::Route& FakeControlPlane::Route::header(std::string name, std::string value) {
    std::lock_guard lock(server_.mutex_);
    server_.routes_[key_].headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

FakeControlPlane::Route& FakeControlPlane::Route::delay(milliseconds delay) {
    std::lock_guard lock(server_.mutex_);
    server_.routes_[key_].delay = delay;
    return *this;
}

FakeControlPlane::Route& FakeControlPlane::Route::endless() {
    std::lock_guard lock(server_.mutex_);
    server_.routes_[key_].endless = true;
    return *this;
}

FakeControlPlane::FakeControlPlane(Transport transport)
    : server_(transport == Transport::SelfSignedHttps ? selfSignedTlsServer()
                                                      : std::make_unique<httplib::Server>()),
      https_(transport == Transport::SelfSignedHttps) {
    defaultReply_.status = 404;
    defaultReply_.body = "no route";
    defaultReply_.headers = {{"Content-Type", "text/plain"}};

    // Short socket time-outs keep the shutdown quick when a client stalls.
    server_->set_keep_alive_timeout(1);
    server_->set_read_timeout(2, 0);
    server_->set_write_timeout(2, 0);

    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        RecordedRequest request{req.method, req.target, {}, req.body, Clock::now()};
        for (const auto& [name, value] : req.headers) {
            if (!isAddedByServer(name)) {
                request.headers.emplace_back(name, value);
            }
        }
        // The reply is chosen before the request is recorded: a test that reprograms a route as
        // soon as it sees a request changes the replies of later requests only.
        const CannedReply canned = replyFor(req.method, req.target);
        record(std::move(request));
        // Pausing after the record lets waitForRequests report a request whose reply is still held
        // back.
        pause(canned.delay);
        res.status = canned.status;
        for (const auto& [name, value] : canned.headers) {
            res.set_header(name, value);
        }
        if (!canned.endless) {
            res.body = canned.body;
            return;
        }
        res.set_chunked_content_provider("application/json",
                                         [this](std::size_t, httplib::DataSink& sink) {
                                             static const std::string chunk(1 << 16, ' ');
                                             {
                                                 // The lock covers just the flag. Holding it during
                                                 // the write would block the test and the other
                                                 // replies for as long as a slow client stalls.
                                                 std::lock_guard lock(mutex_);
                                                 if (stopping_) {
                                                     return false;
                                                 }
                                             }
                                             return sink.write(chunk.data(), chunk.size());
                                         });
    };
    // Every target of every method reaches the one handler, which matches the raw target.
    const std::string any = "[\\s\\S]*";
    server_->Get(any, handler);  // also serves HEAD
    server_->Post(any, handler);
    server_->Put(any, handler);
    server_->Patch(any, handler);
    server_->Delete(any, handler);
    server_->Options(any, handler);

    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        throw std::runtime_error("the fake control plane could not bind to 127.0.0.1");
    }
    // The socket listens from here on: connections wait in its backlog until the thread takes
    // them, so nothing needs to wait for the thread to start.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
}

// Raising stopping_ comes first: it wakes delayed replies and ends endless ones, which would
// otherwise keep the server's workers busy and the join waiting.
FakeControlPlane::~FakeControlPlane() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    // stop() does nothing until the server thread has begun to listen, so it is repeated
    // until the thread is seen running.
    const auto deadline = Clock::now() + milliseconds(10000);
    while (!server_->is_running() && Clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(5));
    }
    server_->stop();
    thread_.join();
}

// Only builds a handle. The target keeps its default reply until a method of the handle is called,
// and the handle refers to this server, so it must not outlive it.
FakeControlPlane::Route FakeControlPlane::on(const std::string& method, const std::string& target) {
    return Route(*this, routeKey(method, target));
}

void FakeControlPlane::setDefaultReply(CannedReply reply) {
    std::lock_guard lock(mutex_);
    defaultReply_ = std::move(reply);
}

std::string FakeControlPlane::url() const {
    return localUrl(port_, https_);
}

std::vector<RecordedRequest> FakeControlPlane::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t FakeControlPlane::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

// Counts the requests held now, so after clearRequests it starts from zero again. A count of 0
// returns true at once.
bool FakeControlPlane::waitForRequests(std::size_t count, milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void FakeControlPlane::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

CannedReply FakeControlPlane::replyFor(const std::string& method, const std::string& target) const {
    std::lock_guard lock(mutex_);
    // A HEAD is answered like the GET of the same target unless it has a route of its own.
    auto it = routes_.find(routeKey(method, target));
    if (it == routes_.end() && method == "HEAD") {
        it = routes_.find(routeKey("GET", target));
    }
    return it != routes_.end() ? it->second : defaultReply_;
}

void FakeControlPlane::record(RecordedRequest request) {
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
    }
    changed_.notify_all();
}

void FakeControlPlane::pause(milliseconds delay) {
    if (delay <= milliseconds(0)) {
        return;
    }
    std::unique_lock lock(mutex_);
    // The predicate matters because record() notifies the same variable: a 500 ms delay is not cut
    // short by another request arriving after 100 ms, only by the shutdown.
    changed_.wait_for(lock, delay, [&] { return stopping_; });
}

RawHttpServer::RawHttpServer(std::string response, Mode mode)
    : response_(std::move(response)), mode_(mode) {
    // The socket listens before the thread starts, so a client may connect as soon as the
    // constructor returns.
    listenFd_ = bindLoopback(port_, true);
    thread_ = std::thread([this] { serve(); });
}

RawHttpServer::~RawHttpServer() {
    stopping_ = true;
    thread_.join();
    ::close(listenFd_);
}

std::string RawHttpServer::url() const {
    return localUrl(port_);
}

std::vector<std::string> RawHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// One thread serves every connection; each poll waits at most 20 ms, so the destructor's stop
// request is seen at once.
void RawHttpServer::serve() {
    // One accepted client. head grows until the empty line has come; answered then stays true, in
    // NeverAnswer mode too, and later bytes are read and dropped.
    struct Connection {
        int fd;
        std::string head;
        bool answered;
    };
    std::vector<Connection> connections;
    // A send may take only part of the bytes, so the loop goes on from sent. MSG_NOSIGNAL turns a
    // client that has gone into an error return; without it SIGPIPE could end the test process.
    const auto sendAll = [](int fd, const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return;
            }
            sent += static_cast<std::size_t>(n);
        }
    };

    while (!stopping_) {
        // Slot 0 is the listening socket and connection i sits in slot i + 1. The list is rebuilt
        // each round, so the two stay in step.
        std::vector<pollfd> fds{{listenFd_, POLLIN, 0}};
        for (const Connection& c : connections) {
            fds.push_back({c.fd, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), 20) <= 0) {
            continue;
        }
        std::vector<Connection> kept;
        for (std::size_t i = 0; i < connections.size(); ++i) {
            Connection& c = connections[i];
            bool open = true;
            if (fds[i + 1].revents != 0) {
                char buffer[4096];
                const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    open = false;
                } else if (!c.answered) {
                    c.head.append(buffer, static_cast<std::size_t>(n));
                    // The whole head is searched, not just the new bytes, because the empty line
                    // can be split between two reads. Body bytes that came in the same read are
                    // recorded with the head.
                    if (c.head.find("\r\n\r\n") != std::string::npos) {
                        c.answered = true;
                        {
                            // Recorded before the answer goes out, so a client that has its reply
                            // finds the request listed.
                            std::lock_guard lock(mutex_);
                            requests_.push_back(c.head);
                        }
                        if (mode_ == Mode::AnswerAndClose) {
                            // Half-close and read on until the client closes: closing with
                            // unread bytes would reset the connection under the reply.
                            sendAll(c.fd, response_);
                            ::shutdown(c.fd, SHUT_WR);
                        } else if (mode_ == Mode::AnswerAndHold) {
                            sendAll(c.fd, response_);
                        }
                    }
                }
            }
            if (open) {
                kept.push_back(std::move(c));
            } else {
                ::close(c.fd);
            }
        }
        connections = std::move(kept);
        // Accepting comes after the loop above, whose indexes rely on the list that was polled.
        // One client is taken per round; others stay in the backlog and make the next poll return
        // at once.
        if ((fds[0].revents & POLLIN) != 0) {
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                connections.push_back({fd, {}, false});
            }
        }
    }
    for (const Connection& c : connections) {
        ::close(c.fd);
    }
}

// With false, bindLoopback skips listen but still reports the chosen port.
int closedLocalPort() {
    // A port the system just handed out and took back: bound, never listened on, closed.
    int port = 0;
    ::close(bindLoopback(port, false));
    return port;
}

}  // namespace velkorin::testing
