// Prints the host facts that the log-in sends, one per line, as the program under test finds
// them on its platform: host name, user name, operating system name, version and architecture,
// and the host name's address.
#include <string>

#include "platform/exit_hooks.hpp"
#include "platform/host.hpp"
#include "platform/output.hpp"

namespace platform = velkorin::platform;

int main() {
    const std::string host = platform::hostName();
    for (const std::string& fact :
         {host, platform::userName(), platform::osName(), platform::osVersion(), platform::osArch(),
          platform::resolveHostAddress(host)}) {
        platform::writeStdout(fact + "\n");
    }
    platform::ExitHooks::exitProcess(0);
}
