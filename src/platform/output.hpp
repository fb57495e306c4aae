#pragma once

#include <string_view>

namespace velkorin::platform {

// The line end of the platform's console text.
inline constexpr std::string_view LINE_END = "\n";

// Writes the bytes to standard output in one write call where the system allows it, looping on
// partial writes. A failed write (closed pipe, full disk) is ignored: the text is lost.
void writeStdout(std::string_view bytes);

// The same for standard error.
void writeStderr(std::string_view bytes);

}  // namespace velkorin::platform
