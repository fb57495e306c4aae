#pragma once

#include <unistd.h>
#include <cstdio>
#include <functional>
#include <string>

namespace velkorin::testing {

// Runs the action with file descriptor 1 sent to a temporary file and returns the bytes that
// reached it.
inline std::string captureStdout(const std::function<void()>& action) {
    std::FILE* sink = std::tmpfile();
    const int saved = dup(STDOUT_FILENO);
    dup2(fileno(sink), STDOUT_FILENO);
    action();
    dup2(saved, STDOUT_FILENO);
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

}  // namespace velkorin::testing
