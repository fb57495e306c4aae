/*
 * Tests whether a host accepts a TCP connection on a port. The name is resolved, the port is
 * written into a copy of the first address, and a non-blocking connect is started on it. If that
 * stays in progress, awaitConnect polls the socket until the deadline and reads the outcome from
 * it. The time limit covers this wait alone, not the name lookup before it.
 */
#include "platform/net.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace velkorin::platform {
namespace {

struct AddressList {
    addrinfo* head = nullptr;
    ~AddressList() {
        if (head != nullptr) {
            freeaddrinfo(head);
        }
    }
};

// Waits for the non-blocking connect to finish within the time left.
bool awaitConnect(int fd, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    // Fixed once, so a poll cut short by a signal resumes with the rest: of 1000 ms, a signal
    // after 300 leaves 700.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd p{fd, POLLOUT, 0};
        int rc = poll(&p, 1, static_cast<int>(left.count()));
        if (rc < 0 && errno == EINTR) {
            continue;
        }
        if (rc <= 0) {
            return false;
        }
        // Poll also wakes for a connect that failed, so SO_ERROR decides: 0 means established.
        int error = 0;
        socklen_t length = sizeof error;
        return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
}

}  // namespace

bool tcpConnectOnce(const std::string& host, int port, int timeoutMs) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    AddressList list;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list.head) != 0 || list.head == nullptr) {
        return false;
    }
    addrinfo* first = list.head;
    sockaddr_storage address{};
    std::memcpy(&address, first->ai_addr, first->ai_addrlen);
    if (first->ai_family == AF_INET6) {
        reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = htons(static_cast<uint16_t>(port));
    } else {
        reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(static_cast<uint16_t>(port));
    }
    int fd = socket(first->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    bool connected = false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), first->ai_addrlen) == 0) {
        connected = true;
    } else if (errno == EINPROGRESS) {
        connected = awaitConnect(fd, timeoutMs);
    }
    // The close stands first in the condition, so the descriptor is released even when connected
    // is false.
    return close(fd) == 0 && connected;
}

}  // namespace velkorin::platform
