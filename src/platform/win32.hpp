#pragma once

#include <string>

// Small pieces that the Windows files of the platform layer share.
namespace velkorin::platform {

// The system's message for a Windows error code (GetLastError, Winsock), without the line end
// it comes with.
std::string windowsMessage(unsigned long code);

// "what: <the system's message for the code>".
[[noreturn]] void throwWindowsError(const std::string& what, unsigned long code);

// The variable of this process's environment, as UTF-8; empty when it is not set.
std::string environmentVariable(const wchar_t* name);

// Makes Winsock usable, once per process; it stays so until the process ends.
void startWinsock();

// Whether this process has a console, with a window or without, whatever its standard streams
// are; false under a service or a scheduled task that gave it none.
bool attachedToConsole();

}  // namespace velkorin::platform
