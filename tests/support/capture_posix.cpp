/*
 * Catches what an action writes to standard output or error by putting another file under the
 * descriptor number with dup2 and restoring the saved duplicate afterwards. Stream capture goes
 * through a temporary file, read back once the action has returned. captureWrites uses a packet
 * socket instead, so that each write stays a separate element.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "support/capture.hpp"

namespace velkorin::testing {
namespace {

std::string captureFd(int fd, const std::function<void()>& action) {
    std::FILE* sink = std::tmpfile();
    const int saved = dup(fd);
    dup2(fileno(sink), fd);
    action();
    dup2(saved, fd);
    close(saved);
    std::string bytes;
    // The sink shares its file offset with the redirected descriptor, so after the action it
    // stands behind the last byte written.
    std::rewind(sink);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, sink)) > 0) {
        bytes.append(buffer, n);
    }
    std::fclose(sink);
    return bytes;
}

}  // namespace

std::string captureStdout(const std::function<void()>& action) {
    return captureFd(STDOUT_FILENO, action);
}

std::string captureStderr(const std::function<void()>& action) {
    return captureFd(STDERR_FILENO, action);
}

std::size_t capturedSoFar() {
    struct stat st {};
    fstat(STDOUT_FILENO, &st);
    return static_cast<std::size_t>(st.st_size);
}

std::vector<std::string> captureWrites(const std::function<void()>& action) {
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
        // One recv takes one packet. MSG_DONTWAIT makes an empty queue end the loop instead of
        // blocking.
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
