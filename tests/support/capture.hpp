#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Standard output caught while an action runs (capture_posix.cpp, capture_windows.cpp).
namespace velkorin::testing {

// Runs the action with standard output sent to a temporary file and returns the bytes that
// reached it.
std::string captureStdout(const std::function<void()>& action);
// The same for standard error.
std::string captureStderr(const std::function<void()>& action);

// Inside captureStdout: how many bytes have reached the file so far.
std::size_t capturedSoFar();

// Runs the action with standard output sent into a channel that keeps the boundary of every
// write (a packet socket; a message-mode pipe on Windows) and returns one element per write.
std::vector<std::string> captureWrites(const std::function<void()>& action);

}  // namespace velkorin::testing
