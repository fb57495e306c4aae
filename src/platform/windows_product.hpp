#pragma once

#include <string>

namespace velkorin::platform {

// The product name of a Windows version, as its users know it ("Windows 11", "Windows Server
// 2022"), from the version numbers that the system reports and whether it is a workstation.
// A version of no known product is "Windows".
std::string windowsProductName(unsigned major, unsigned minor, unsigned build, bool workstation);

}  // namespace velkorin::platform
