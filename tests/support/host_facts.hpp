#pragma once

#include <optional>
#include <string>
#include <vector>

// Facts about this machine and user, found without the calls the program itself makes: the
// kernel's files under /proc, the password database as a file, and other programs' output. A
// test compares the program's values with these.
namespace velkorin::testing::host_facts {

std::string hostName();   // /proc/sys/kernel/hostname
std::string osName();     // /proc/sys/kernel/ostype
std::string osVersion();  // /proc/sys/kernel/osrelease
std::string osArch();     // the output of `uname -m`

// The /etc/passwd entry of the effective user: its name, or the user id in decimal when the file
// has no entry for it.
std::string userName();

// The home directory of the real user in /etc/passwd; no value when the file has no entry.
std::optional<std::string> passwdHome();

// Every address that `getent ahosts` lists for the name, in its order; empty when the name does
// not resolve.
std::vector<std::string> addressesOf(const std::string& name);

}  // namespace velkorin::testing::host_facts
