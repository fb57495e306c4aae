#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/net.hpp"

namespace velkorin::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A TCP socket bound to a loopback address (127.0.0.1, ::1, or the first address that "localhost"
// resolves to) and a port, of the system's choice for port 0; listening, or only bound, so that a
// connection to it is refused.
class LoopbackSocket {
  public:
    LoopbackSocket(int family, int port, bool listening) {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        sockaddr_storage address{};
        int length = 0;
        if (family == AF_UNSPEC) {
            addrinfo hints{};
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* list = nullptr;
            if (getaddrinfo("localhost", nullptr, &hints, &list) != 0 || list == nullptr) {
                return;
            }
            std::memcpy(&address, list->ai_addr, list->ai_addrlen);
            length = static_cast<int>(list->ai_addrlen);
            freeaddrinfo(list);
        } else if (family == AF_INET6) {
            auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
            v6.sin6_family = AF_INET6;
            v6.sin6_addr = in6addr_loopback;
            length = sizeof v6;
        } else {
            auto& v4 = reinterpret_cast<sockaddr_in&>(address);
            v4.sin_family = AF_INET;
            v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof v4;
        }
        setPort(address, port);
        socket_ = socket(address.ss_family, SOCK_STREAM, IPPROTO_TCP);
        if (address.ss_family == AF_INET6) {
            // Only the one address: a socket on ::1 must not also take IPv4 connections.
            DWORD on = 1;
            setsockopt(socket_, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<char*>(&on), sizeof on);
        }
        if (bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            (listening && listen(socket_, 4) != 0) ||
            getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            close();
            return;
        }
        port_ = ntohs(address.ss_family == AF_INET6
                          ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                          : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    }
    ~LoopbackSocket() { close(); }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    // 0 when the socket could not be had.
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

    // The one connection that came within the time: it carried no byte and was closed by the
    // other side.
    bool tookOneSilentConnection() const {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(socket_, &readable);
        timeval wait{1, 0};
        if (select(0, &readable, nullptr, nullptr, &wait) != 1) {
            return false;
        }
        SOCKET peer = accept(socket_, nullptr, nullptr);
        if (peer == INVALID_SOCKET) {
            return false;
        }
        char byte = 0;
        const int received = recv(peer, &byte, 1, 0);
        closesocket(peer);
        FD_ZERO(&readable);
        FD_SET(socket_, &readable);
        timeval none{0, 0};
        return received == 0 && select(0, &readable, nullptr, nullptr, &none) == 0;
    }

  private:
    static void setPort(sockaddr_storage& address, int port) {
        const u_short value = htons(static_cast<u_short>(port));
        if (address.ss_family == AF_INET6) {
            reinterpret_cast<sockaddr_in6&>(address).sin6_port = value;
        } else {
            reinterpret_cast<sockaddr_in&>(address).sin_port = value;
        }
    }

    SOCKET socket_ = INVALID_SOCKET;
    int port_ = 0;
};

TEST(NetWindows, TheCheckReachesAListenerOnTheFirstAddressOfLocalhost) {
    LoopbackSocket listener(AF_UNSPEC, 0, true);
    ASSERT_NE(listener.port(), 0);
    EXPECT_TRUE(connectToFirstAccepting(tcpAddresses("localhost"), listener.port(), 1500));
    listener.close();
    const auto start = Clock::now();
    EXPECT_FALSE(connectToFirstAccepting(tcpAddresses("localhost"), listener.port(), 1500));
    // Windows may try a refused connect again before it gives up; the limit holds all the same.
    EXPECT_LT(Clock::now() - start, milliseconds(1500 + 1000));
}

// A service on one loopback address only is reached whichever address comes first, with the same
// port refused on the other one.
TEST(NetWindows, EachAddressIsTriedInOrderUntilOneAccepts) {
    for (const int first : {AF_INET6, AF_INET}) {
        const int other = first == AF_INET6 ? AF_INET : AF_INET6;
        const std::vector<std::string> order = first == AF_INET6
                                                   ? std::vector<std::string>{"::1", "127.0.0.1"}
                                                   : std::vector<std::string>{"127.0.0.1", "::1"};
        bool tried = false;
        for (int attempt = 0; attempt < 5 && !tried; ++attempt) {
            LoopbackSocket service(other, 0, true);
            ASSERT_NE(service.port(), 0) << order[1];
            LoopbackSocket refusing(first, service.port(), false);
            if (refusing.port() == 0) {
                continue;  // the port is taken on the first address; try another one
            }
            tried = true;
            const auto start = Clock::now();
            EXPECT_TRUE(connectToFirstAccepting(order, service.port(), 1500)) << order[0];
            EXPECT_LT(Clock::now() - start, milliseconds(1500)) << order[0];
            EXPECT_TRUE(service.tookOneSilentConnection()) << order[0];
        }
        EXPECT_TRUE(tried) << "no port free on both loopback addresses";
    }
    EXPECT_FALSE(connectToFirstAccepting({}, 80, 1500));
}

}  // namespace
}  // namespace velkorin::platform
