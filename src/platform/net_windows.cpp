/*
 * Makes a one-shot TCP connection test through Winsock. The host name is converted to UTF-16 and
 * resolved, and the first address found gets the port and a non-blocking connect. awaitConnect
 * then uses select to wait for success, failure or the deadline. Both the address list and the
 * socket are released before the result is returned.
 */
#include "platform/net.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <cstring>

#include "platform/wide_text.hpp"
#include "platform/win32.hpp"

namespace velkorin::platform {
namespace {

struct AddressList {
    ADDRINFOW* head = nullptr;
    ~AddressList() {
        if (head != nullptr) {
            FreeAddrInfoW(head);
        }
    }
};

// Waits for the non-blocking connect to finish within the time left. A refused connect shows in
// the exception set.
bool awaitConnect(SOCKET s, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        // Select overwrites both sets with the sockets that are ready, so they are filled anew on
        // each pass.
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        // Whole seconds and the remaining microseconds: 2500 ms left is 2500000 microseconds,
        // giving 2 and 500000.
        timeval wait{static_cast<long>(left.count() / 1000000),
                     static_cast<long>(left.count() % 1000000)};
        // Winsock ignores the first argument, which is why it can be 0.
        const int rc = select(0, nullptr, &writable, &failed, &wait);
        if (rc == SOCKET_ERROR && WSAGetLastError() == WSAEINTR) {
            continue;
        }
        if (rc <= 0 || FD_ISSET(s, &failed)) {
            return false;
        }
        int error = 0;
        int length = sizeof error;
        return getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == 0 &&
               error == 0;
    }
}

}  // namespace

bool tcpConnectOnce(const std::string& host, int port, int timeoutMs) {
    // Winsock has to be started before the name lookup, the first of its calls here.
    startWinsock();
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    AddressList list;
    if (GetAddrInfoW(toUtf16(host).c_str(), nullptr, &hints, &list.head) != 0 ||
        list.head == nullptr) {
        return false;
    }
    const ADDRINFOW* first = list.head;
    sockaddr_storage address{};
    // The lookup was given no service name, so its address carries no port; the port is set in
    // this copy, at the place the address family dictates.
    std::memcpy(&address, first->ai_addr, first->ai_addrlen);
    if (first->ai_family == AF_INET6) {
        reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = htons(static_cast<u_short>(port));
    } else {
        reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(static_cast<u_short>(port));
    }
    // Not inherited: no child of ours gets a copy of it.
    SOCKET s = WSASocketW(first->ai_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        return false;
    }
    // In blocking mode connect itself would wait, for as long as the system likes, and timeoutMs
    // would have no effect.
    u_long nonBlocking = 1;
    bool connected = false;
    if (ioctlsocket(s, FIONBIO, &nonBlocking) == 0) {
        if (connect(s, reinterpret_cast<sockaddr*>(&address),
                    static_cast<int>(first->ai_addrlen)) == 0) {
            connected = true;
        } else if (WSAGetLastError() == WSAEWOULDBLOCK) {
            connected = awaitConnect(s, timeoutMs);
        }
    }
    return closesocket(s) == 0 && connected;
}

}  // namespace velkorin::platform
