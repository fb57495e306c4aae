#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velkorin::platform {

// True when an interactive console is attached: standard input and standard output are both
// terminals.
bool consoleAttached();

// Shows the prompt on the console and reads one line, with echo or with echo off. The terminal's
// settings are restored on every path, an interrupt included; without echo the terminal still
// shows the line end. No value when the input ends first.
std::optional<std::string> readConsoleLine(std::string_view prompt, bool echo);

// Reads up to size bytes of standard input; 0 at its end.
std::size_t readStdin(char* buffer, std::size_t size);

}  // namespace velkorin::platform
