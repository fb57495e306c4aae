#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <functional>
#include <string>
#include <vector>

namespace velkorin::testing {

// Runs the action with file descriptor 1 sent into a packet socket and returns what reached it,
// one element per write call: the socket keeps the boundary of every write.
inline std::vector<std::string> captureWrites(const std::function<void()>& action) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0) {
        ADD_FAILURE() << "socketpair failed";
        return {};
    }
    const int saved = dup(STDOUT_FILENO);
    dup2(pair[0], STDOUT_FILENO);
    action();
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(pair[0]);
    std::vector<std::string> writes;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = recv(pair[1], buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n <= 0) {
            break;
        }
        writes.emplace_back(buffer.data(), static_cast<std::size_t>(n));
    }
    close(pair[1]);
    return writes;
}

}  // namespace velkorin::testing
