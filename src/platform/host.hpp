#pragma once

#include <string>

// Facts about the machine and the user running the program, as the operating system reports
// them. They stay the same from one run to the next on one machine.
namespace velkorin::platform {

std::string hostName();   // the local host name
std::string osName();     // the kernel's name, e.g. "Linux"
std::string osVersion();  // its release
std::string osArch();     // the machine's architecture, e.g. "x86_64"
std::string userName();   // the account that runs the program

// The textual form of the first address that the name resolves to (dotted decimal for IPv4,
// the standard form for IPv6). A name that does not resolve raises SystemError.
std::string resolveHostAddress(const std::string& name);

}  // namespace velkorin::platform
