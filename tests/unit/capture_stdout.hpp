#pragma once

#include <unistd.h>
#include <cstdio>
#include <functional>
#include <string>

namespace velkorin::testing {

// Runs the action with the file descriptor sent to a temporary file and returns the bytes that
// reached it.
inline std::string captureFd(int fd, const std::function<void()>& action) {
    std::FILE* sink = std::tmpfile();
    const int saved = dup(fd);
    dup2(fileno(sink), fd);
    action();
    dup2(saved, fd);
    close(saved);
    std::string bytes;
    std::rewind(sink);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, sink)) > 0) {
        bytes.append(buffer, n);
    }
    std::fclose(sink);
    return bytes;
}

inline std::string captureStdout(const std::function<void()>& action) {
    return captureFd(STDOUT_FILENO, action);
}

}  // namespace velkorin::testing
