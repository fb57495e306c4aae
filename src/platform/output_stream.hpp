#pragma once

#include <string_view>

// The writes of one system, beneath the gate that both systems share (output_common.cpp).
// A stream is 0 for standard output and 1 for standard error.
namespace velkorin::platform::output_stream {

// Writes the bytes whole, waiting as long as the stream makes it; a failed write loses them.
void writeBlocking(int stream, std::string_view bytes);

// Writes the bytes unless the stream stops taking them for EXIT_WRITE_BOUND; false then. A
// failed write loses the text, as everywhere, and is no reason to give up the stream.
bool writeWithinBound(int stream, std::string_view bytes);

}  // namespace velkorin::platform::output_stream
