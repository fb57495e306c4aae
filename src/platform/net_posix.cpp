#include "platform/net.hpp"
#include "platform/net_attempt.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "platform/unique_fd_posix.hpp"

namespace velkorin::platform {
namespace {

using Clock = net_attempt::Clock;

struct AddressList {
    addrinfo* head = nullptr;
    ~AddressList() {
        if (head != nullptr) {
            freeaddrinfo(head);
        }
    }
};

// Waits for the non-blocking connect to finish before the deadline.
bool awaitConnect(int fd, Clock::time_point deadline) {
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
        int error = 0;
        socklen_t length = sizeof error;
        return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
}

}  // namespace

std::optional<bool> net_attempt::connectOnce(const std::string& numeric, int port,
                                             Clock::time_point deadline) {
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_socktype = SOCK_STREAM;
    AddressList list;
    if (getaddrinfo(numeric.c_str(), nullptr, &hints, &list.head) != 0 || list.head == nullptr) {
        return std::nullopt;
    }
    const addrinfo* target = list.head;
    sockaddr_storage address{};
    std::memcpy(&address, target->ai_addr, target->ai_addrlen);
    if (target->ai_family == AF_INET6) {
        reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = htons(static_cast<uint16_t>(port));
    } else {
        reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(static_cast<uint16_t>(port));
    }
    UniqueFd fd(socket(target->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        return std::nullopt;
    }
    bool connected = false;
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&address), target->ai_addrlen) == 0) {
        connected = true;
    } else if (errno == EINPROGRESS) {
        connected = awaitConnect(fd.get(), deadline);
    }
    const bool closed = fd.close();
    if (!connected) {
        return std::nullopt;
    }
    return closed;
}

std::vector<std::string> tcpAddresses(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    AddressList list;
    std::vector<std::string> addresses;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list.head) != 0) {
        return addresses;
    }
    for (const addrinfo* a = list.head; a != nullptr; a = a->ai_next) {
        char text[NI_MAXHOST];
        if (getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) ==
            0) {
            addresses.emplace_back(text);
        }
    }
    return addresses;
}

}  // namespace velkorin::platform
