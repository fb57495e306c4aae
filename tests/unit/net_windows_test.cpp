/*
 * Checks that a single TCP connect to "localhost" succeeds while a socket listens on the first
 * address the name resolves to, and fails within a time limit once that socket is closed. The
 * listener's constructor resolves, binds and listens, and leaves the port at 0 when one of these
 * steps fails, so the test asserts a nonzero port before it connects.
 */
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <cstring>

#include "platform/net.hpp"

namespace velkorin::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A listening socket on the first address that "localhost" resolves to, on a port of the
// system's choice.
class LocalhostListener {
  public:
    LocalhostListener() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        if (getaddrinfo("localhost", nullptr, &hints, &list) != 0 || list == nullptr) {
            return;
        }
        socket_ = socket(list->ai_family, SOCK_STREAM, IPPROTO_TCP);
        // The address is copied because the list is freed before bind. It carries port 0, as no
        // service was asked for, until getsockname overwrites it with the port the system picked.
        sockaddr_storage address{};
        int length = static_cast<int>(list->ai_addrlen);
        std::memcpy(&address, list->ai_addr, list->ai_addrlen);
        freeaddrinfo(list);
        if (bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(socket_, 4) != 0 ||
            getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.ss_family == AF_INET6
                          ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                          : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    }
    ~LocalhostListener() { close(); }
    LocalhostListener(const LocalhostListener&) = delete;
    LocalhostListener& operator=(const LocalhostListener&) = delete;

    int port() const { return port_; }
    // Resetting the handle lets the destructor call this again after the test has closed the
    // socket early. The port number is kept, so the test can try the same port once nothing
    // listens on it.
    void close() {
        if (socket_ != INVALID_SOCKET) {
            closesocket(socket_);
            socket_ = INVALID_SOCKET;
        }
    }

  private:
    SOCKET socket_ = INVALID_SOCKET;
    int port_ = 0;
};

TEST(NetWindows, TheCheckReachesAListenerOnTheFirstAddressOfLocalhost) {
    LocalhostListener listener;
    ASSERT_NE(listener.port(), 0);
    EXPECT_TRUE(tcpConnectOnce("localhost", listener.port(), 1500));
    listener.close();
    const auto start = Clock::now();
    EXPECT_FALSE(tcpConnectOnce("localhost", listener.port(), 1500));
    // Windows tries a refused connect again before it gives up; the limit holds all the same.
    EXPECT_LT(Clock::now() - start, milliseconds(1500 + 1000));
}

}  // namespace
}  // namespace velkorin::platform
