/*
 * Opens loopback TCP sockets in a known state for tests of a port check: one that accepts and
 * records, one whose accept queue is full, and one that is bound but does not listen. Each starts
 * from a SocketAddress, goes through boundSocket and reads its real port back from the kernel,
 * because port 0 leaves the choice to the system. In Accept mode a single thread owns the accepted
 * sockets and passes results to the test through accepted_ and ended_, both guarded by mutex_,
 * with changed_ signalling each ended connection. The listening socket must exist before that
 * thread starts and may be closed only after it is joined.
 */
#include "support/local_listener.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "support/process_runner.hpp"

namespace velkorin::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

int portOf(const SocketAddress& address) {
    if (address.family() == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&address.storage)->sin6_port);
    }
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address.storage)->sin_port);
}

SocketAddress boundAddress(int fd) {
    SocketAddress address;
    // The length goes in as the room available and comes back as the size of the address written.
    address.length = sizeof address.storage;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address.storage), &address.length) != 0) {
        throw std::runtime_error("getsockname failed");
    }
    return address;
}

// A socket bound to the address; -1 when the address cannot be had.
int boundSocket(const SocketAddress& address) {
    // Close-on-exec keeps the socket out of programs the tests start; an inherited copy would hold
    // the port after this process closed its own.
    const int fd = ::socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (address.family() == AF_INET6) {
        // Only the one address: a listener on ::1 must not also take IPv4 connections.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::string SocketAddress::host() const {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw =
        family() == AF_INET6
            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr)
            : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr);
    // The buffer fits the longest text of either family. The question mark stands for a family
    // inet_ntop rejects, such as that of a default-constructed address.
    return ::inet_ntop(family(), raw, text, sizeof text) != nullptr ? text : "?";
}

SocketAddress SocketAddress::withPort(int port) const {
    SocketAddress copy = *this;
    if (family() == AF_INET6) {
        // The cast keeps the low 16 bits, so 65536 would become 0, which asks the system to choose
        // a port.
        reinterpret_cast<sockaddr_in6*>(&copy.storage)->sin6_port =
            htons(static_cast<std::uint16_t>(port));
    } else {
        reinterpret_cast<sockaddr_in*>(&copy.storage)->sin_port =
            htons(static_cast<std::uint16_t>(port));
    }
    return copy;
}

SocketAddress firstLocalhostAddress() {
    // The same question the local port check asks.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo("localhost", nullptr, &hints, &list) != 0 || list == nullptr) {
        throw std::runtime_error("localhost does not resolve");
    }
    SocketAddress address;
    // Copied out because the list, with the address it points to, is freed before the return.
    std::memcpy(&address.storage, list->ai_addr, list->ai_addrlen);
    address.length = list->ai_addrlen;
    ::freeaddrinfo(list);
    return address.withPort(0);
}

SocketAddress otherLoopbackAddress(const SocketAddress& address) {
    SocketAddress other;
    auto& v4 = reinterpret_cast<sockaddr_in&>(other.storage);
    v4.sin_family = AF_INET;
    const bool isV4 = address.family() == AF_INET;
    const in_addr_t first =
        isV4 ? ntohl(reinterpret_cast<const sockaddr_in*>(&address.storage)->sin_addr.s_addr) : 0;
    v4.sin_addr.s_addr =
        htonl(!isV4 ? INADDR_LOOPBACK
                    : (first == INADDR_LOOPBACK ? INADDR_LOOPBACK + 1 : INADDR_LOOPBACK));
    other.length = sizeof v4;
    return other;
}

SocketAddress loopbackAddress(int family) {
    SocketAddress address;
    if (family == AF_INET6) {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address.storage);
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_loopback;
        address.length = sizeof v6;
    } else {
        auto& v4 = reinterpret_cast<sockaddr_in&>(address.storage);
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.length = sizeof v4;
    }
    return address;
}

std::vector<std::string> localhostAddresses(const RunOptions& run) {
    // Starting from a copy keeps the caller's private files and user, so the lookup reads the same
    // configuration as the run. Only what getent itself needs is replaced.
    RunOptions lookup = run;
    lookup.args = {"ahosts", "localhost"};
    lookup.env = {{"PATH", "/usr/bin:/bin"}};
    lookup.input = "";
    lookup.wine = nullptr;
    lookup.timeout = std::chrono::seconds(10);
    const RunResult r = runProgram("/usr/bin/getent", lookup);
    std::vector<std::string> addresses;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string address;
        std::string type;
        if (words >> address >> type && type == "STREAM") {
            addresses.push_back(address);
        }
    }
    return addresses;
}

LocalListener::LocalListener(Mode mode) : LocalListener(firstLocalhostAddress(), mode) {}

LocalListener::LocalListener(const SocketAddress& address, Mode mode) {
    listenFd_ = boundSocket(address);
    // Linux queues one connection more than the backlog says, so a backlog of 0 leaves exactly one
    // place, which the filler takes below.
    if (listenFd_ < 0 || ::listen(listenFd_, mode == Mode::Filtered ? 0 : 16) != 0) {
        if (listenFd_ >= 0) {
            ::close(listenFd_);
        }
        throw std::runtime_error("could not listen on " + address.host());
    }
    const SocketAddress bound = boundAddress(listenFd_);
    port_ = portOf(bound);
    if (mode == Mode::Accept) {
        // Started last, when listenFd_ and port_ have their final values, so the thread reads them
        // without a lock.
        thread_ = std::thread([this] { serve(); });
        return;
    }
    // Fill the one place of the accept queue, and wait until the kernel has queued that
    // connection: only then is a further SYN sure to be dropped.
    fillerFd_ = ::socket(bound.family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A listening socket becomes readable when a finished connection waits in its accept queue.
    // The return of connect alone does not show that, as the client side can finish first.
    pollfd ready{listenFd_, POLLIN, 0};
    if (fillerFd_ < 0 ||
        ::connect(fillerFd_, reinterpret_cast<const sockaddr*>(&bound.storage), bound.length) !=
            0 ||
        ::poll(&ready, 1, 5000) != 1) {
        if (fillerFd_ >= 0) {
            ::close(fillerFd_);
        }
        ::close(listenFd_);
        throw std::runtime_error("could not fill the accept queue");
    }
}

LocalListener::~LocalListener() {
    stopping_ = true;
    if (thread_.joinable()) {
        // Joined before any descriptor is closed, since serve() polls listenFd_ until it sees the
        // flag. A Filtered listener has no thread to join.
        thread_.join();
    }
    if (fillerFd_ >= 0) {
        ::close(fillerFd_);
    }
    ::close(listenFd_);
}

std::vector<LocalListener::Connection> LocalListener::endedConnections() const {
    std::lock_guard lock(mutex_);
    // A copy made under the lock, so the caller can inspect it while further connections end.
    return ended_;
}

std::size_t LocalListener::acceptedCount() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

bool LocalListener::waitForEnded(std::size_t count, milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The predicate is checked before the first wait, so connections that ended before the call
    // count, and a spurious wakeup does no harm.
    return changed_.wait_for(lock, timeout, [&] { return ended_.size() >= count; });
}

// One thread serves every connection; each poll waits at most 20 ms, so the destructor's stop
// request is seen at once.
void LocalListener::serve() {
    struct Open {
        int fd;
        Clock::time_point since;
        std::string bytes;
    };
    std::vector<Open> open;
    const auto end = [&](Open& c, bool byPeer) {
        ::close(c.fd);
        {
            std::lock_guard lock(mutex_);
            // Takes the bytes out of the entry, so an Open passed here must not be used again.
            ended_.push_back({std::move(c.bytes), byPeer,
                              std::chrono::duration_cast<milliseconds>(Clock::now() - c.since)});
        }
        changed_.notify_all();
    };

    while (!stopping_) {
        // Slot 0 is the listening socket and slot i + 1 belongs to open[i]. The reads below depend
        // on this pairing, so open must not change between building the list and reading the
        // results.
        std::vector<pollfd> fds{{listenFd_, POLLIN, 0}};
        for (const Open& c : open) {
            fds.push_back({c.fd, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), 20) <= 0) {
            continue;
        }
        std::vector<Open> kept;
        for (std::size_t i = 0; i < open.size(); ++i) {
            Open& c = open[i];
            // Hang-ups and errors also set revents; recv then tells data, an orderly close and a
            // failure apart.
            if (fds[i + 1].revents == 0) {
                kept.push_back(std::move(c));
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                c.bytes.append(buffer, static_cast<std::size_t>(n));
                kept.push_back(std::move(c));
            } else if (n < 0 && errno == EINTR) {
                kept.push_back(std::move(c));
            } else {
                // Zero bytes means the peer closed in order; an error such as a reset is recorded
                // with closedByPeer false.
                end(c, n == 0);
            }
        }
        open = std::move(kept);
        // Accepting comes after the reads because a new connection has no slot in this round's
        // poll list.
        if ((fds[0].revents & POLLIN) != 0) {
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                open.push_back({fd, Clock::now(), {}});
                std::lock_guard lock(mutex_);
                // The same thread counts a connection here and ends it in a later round at the
                // earliest, so a test that sees an ended connection finds it in acceptedCount()
                // too.
                ++accepted_;
            }
        }
    }
    for (Open& c : open) {
        // Connections still open at the stop are recorded as well, as not closed by the peer.
        end(c, false);
    }
}

RefusingPort::RefusingPort() : RefusingPort(firstLocalhostAddress()) {}

RefusingPort::RefusingPort(const SocketAddress& address) {
    // Without a listen call the kernel answers a connect with a reset. When the bind fails nothing
    // is thrown: port_ stays 0 and ok() reports it.
    fd_ = boundSocket(address);
    if (fd_ >= 0) {
        port_ = portOf(boundAddress(fd_));
    }
}

RefusingPort::~RefusingPort() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void expectOneSilentConnection(const LocalListener& listener) {
    // A failed ASSERT leaves only this function, so the calling test goes on after it.
    ASSERT_TRUE(listener.waitForEnded(1, std::chrono::milliseconds(3000)));
    const auto connections = listener.endedConnections();
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0].bytes, "");
    EXPECT_TRUE(connections[0].closedByPeer);
    EXPECT_LT(connections[0].openFor, std::chrono::milliseconds(1000));
    // Catches a second connection that is still open and therefore absent from the ended ones.
    EXPECT_EQ(listener.acceptedCount(), 1u);
}

}  // namespace velkorin::testing
