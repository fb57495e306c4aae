#pragma once

#include <string_view>

namespace velkorin::platform {

// The line end of the platform's console text.
#ifdef _WIN32
inline constexpr std::string_view LINE_END = "\r\n";
#else
inline constexpr std::string_view LINE_END = "\n";
#endif

// Writes the bytes to standard output in one write call where the system allows it, looping on
// partial writes. A failed write (closed pipe, full disk) is ignored: the text is lost.
void writeStdout(std::string_view bytes);

// The same for standard error.
void writeStderr(std::string_view bytes);

// From now on only the calling thread writes: the writes of every other thread are dropped.
// Called once the process begins to end, by the thread that runs the exit hooks, so that a
// spinner frame, a countdown or a line of the main thread can never follow the closing lines.
// Returns once no other write is under way.
void reserveOutputForThisThread();

}  // namespace velkorin::platform
