#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velkorin::testing {

struct RunOptions;

// One socket address with its length, as the resolver gives it.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;

    int family() const { return storage.ss_family; }
    std::string host() const;  // numeric, e.g. "127.0.0.1" or "::1"
    SocketAddress withPort(int port) const;
};

// The first address that "localhost" resolves to for a TCP stream: the one address that the
// local port check tries. Depending on /etc/hosts it is 127.0.0.1 or ::1.
SocketAddress firstLocalhostAddress();

// A loopback address of this machine that is not the given one (127.0.0.2 beside 127.0.0.1, on
// Linux all of 127/8 is loopback; 127.0.0.1 beside ::1).
SocketAddress otherLoopbackAddress(const SocketAddress& address);

// 127.0.0.1 or ::1, port 0.
SocketAddress loopbackAddress(int family);

// The addresses that "localhost" resolves to for a TCP stream, in order, as a run with these
// options sees them (its private files bound over /etc/hosts and /etc/gai.conf included).
std::vector<std::string> localhostAddresses(const RunOptions& run);

// A TCP listener on a loopback address, on the address's port or, for port 0, one that the
// system chooses, for the local port check to find.
//
// Accept: a thread takes every connection and records, per connection, the bytes received until
// the peer closed its side and how long the connection stayed open.
//
// Filtered: nothing is ever accepted; the accept queue (backlog 0) is filled by one connection of
// its own before the constructor returns. Linux then drops further SYNs without a reply, so a
// connect neither succeeds nor is refused: it runs into its time limit, as behind a filter.
class LocalListener {
  public:
    enum class Mode { Accept, Filtered };

    struct Connection {
        std::string bytes;                     // everything received before the peer closed
        bool closedByPeer = false;             // ended by an orderly close, not a reset or our stop
        std::chrono::milliseconds openFor{0};  // from accept to the end
    };

    explicit LocalListener(Mode mode = Mode::Accept);
    LocalListener(const SocketAddress& address, Mode mode);
    ~LocalListener();
    LocalListener(const LocalListener&) = delete;
    LocalListener& operator=(const LocalListener&) = delete;

    int port() const { return port_; }

    // The connections that have ended, in the order they ended.
    std::vector<Connection> endedConnections() const;
    // Connections accepted so far, ended or not.
    std::size_t acceptedCount() const;
    // Waits until at least count connections have ended; false when the time runs out first.
    bool waitForEnded(std::size_t count, std::chrono::milliseconds timeout) const;

  private:
    void serve();

    int listenFd_ = -1;
    int fillerFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::size_t accepted_ = 0;
    std::vector<Connection> ended_;
};

// A port on the first localhost address that is bound but not listening, for as long as the
// object lives: a connection to it is refused, and nobody else can start listening there.
class RefusingPort {
  public:
    RefusingPort();
    explicit RefusingPort(const SocketAddress& address);
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    int port() const { return port_; }
    // False when the port was taken on this address already.
    bool ok() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// Checks what the local port check must leave behind: exactly one connection, closed by the
// peer at once, without a byte sent.
void expectOneSilentConnection(const LocalListener& listener);

}  // namespace velkorin::testing
