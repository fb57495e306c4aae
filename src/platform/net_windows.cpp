#include "platform/net.hpp"
#include "platform/net_attempt.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mstcpip.h>

#include <chrono>
#include <cstring>
#include <optional>

#include "platform/wide_text.hpp"
#include "platform/win32.hpp"

namespace velkorin::platform {
namespace {

using Clock = net_attempt::Clock;

struct AddressList {
    ADDRINFOW* head = nullptr;
    ~AddressList() {
        if (head != nullptr) {
            FreeAddrInfoW(head);
        }
    }
};

// Waits for the non-blocking connect to finish before the deadline. A refused connect shows in
// the exception set.
bool awaitConnect(SOCKET s, Clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        timeval wait{static_cast<long>(left.count() / 1000000),
                     static_cast<long>(left.count() % 1000000)};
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

std::optional<bool> net_attempt::connectOnce(const std::string& numeric, int port,
                                             Clock::time_point deadline) {
    startWinsock();
    ADDRINFOW hints{};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_socktype = SOCK_STREAM;
    AddressList list;
    if (GetAddrInfoW(toUtf16(numeric).c_str(), nullptr, &hints, &list.head) != 0 ||
        list.head == nullptr) {
        return std::nullopt;
    }
    const ADDRINFOW* target = list.head;
    sockaddr_storage address{};
    std::memcpy(&address, target->ai_addr, target->ai_addrlen);
    if (target->ai_family == AF_INET6) {
        reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = htons(static_cast<u_short>(port));
    } else {
        reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(static_cast<u_short>(port));
    }
    // Not inherited: no child of ours gets a copy of it.
    SOCKET s = WSASocketW(target->ai_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        return std::nullopt;
    }
    // Windows answers a refused connect with SYNs again for some two seconds; without them it
    // fails at once, and the next address still gets its turn within the limit. Best effort.
    TCP_INITIAL_RTO_PARAMETERS noRetries{TCP_INITIAL_RTO_UNSPECIFIED_RTT,
                                         TCP_INITIAL_RTO_NO_SYN_RETRANSMISSIONS};
    DWORD returned = 0;
    WSAIoctl(s, SIO_TCP_INITIAL_RTO, &noRetries, sizeof noRetries, nullptr, 0, &returned, nullptr,
             nullptr);
    u_long nonBlocking = 1;
    bool connected = false;
    if (ioctlsocket(s, FIONBIO, &nonBlocking) == 0) {
        if (connect(s, reinterpret_cast<sockaddr*>(&address),
                    static_cast<int>(target->ai_addrlen)) == 0) {
            connected = true;
        } else if (WSAGetLastError() == WSAEWOULDBLOCK) {
            connected = awaitConnect(s, deadline);
        }
    }
    const bool closed = closesocket(s) == 0;
    if (!connected) {
        return std::nullopt;
    }
    return closed;
}

std::vector<std::string> tcpAddresses(const std::string& host) {
    startWinsock();
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    AddressList list;
    std::vector<std::string> addresses;
    if (GetAddrInfoW(toUtf16(host).c_str(), nullptr, &hints, &list.head) != 0) {
        return addresses;
    }
    for (const ADDRINFOW* a = list.head; a != nullptr; a = a->ai_next) {
        wchar_t text[NI_MAXHOST];
        if (GetNameInfoW(a->ai_addr, static_cast<socklen_t>(a->ai_addrlen), text, NI_MAXHOST,
                         nullptr, 0, NI_NUMERICHOST) == 0) {
            addresses.push_back(toUtf8(text));
        }
    }
    return addresses;
}

}  // namespace velkorin::platform
