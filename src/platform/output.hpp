#pragma once

#include <chrono>
#include <string_view>

namespace velkorin::platform {

// The line end of the platform's console text.
#ifdef _WIN32
inline constexpr std::string_view LINE_END = "\r\n";
#else
inline constexpr std::string_view LINE_END = "\n";
#endif

// Once the process ends, how long it waits for a write of another thread to finish, and for
// each line of its own to go out.
inline constexpr std::chrono::milliseconds EXIT_WRITE_BOUND{250};

// Writes the bytes to standard output in one write call where the system allows it, looping on
// partial writes. A failed write (closed pipe, full disk) is ignored: the text is lost. A write
// that blocks (a reader that has stopped reading) holds up the calling thread alone.
void writeStdout(std::string_view bytes);

// The same for standard error.
void writeStderr(std::string_view bytes);

// From now on only the calling thread writes: the writes of every other thread are dropped.
// Called once the process begins to end, by the thread that runs the exit hooks, so that a
// spinner frame, a countdown or a line of the main thread can never follow the closing lines.
// Returns once no other write is under way, or after EXIT_WRITE_BOUND when one is stuck; a
// stream with a stuck write takes nothing more. Each later write of the calling thread gives up
// after EXIT_WRITE_BOUND, and its stream with it: a line that cannot go out in time is dropped.
void reserveOutputForThisThread();

}  // namespace velkorin::platform
