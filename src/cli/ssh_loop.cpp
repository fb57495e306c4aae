#include "cli/ssh_supervisor.hpp"
#include "cli/velkorin_cli.hpp"

namespace velkorin {

void VelkorinCli::runSshLoop(const std::string& sshTunnelName, const std::string& sshSecret,
                             std::int32_t localPort, bool reconnect) const {
    // Host first, then port, both before anything else of the supervisor.
    std::string sshHost = resolvedSshHost();
    const std::int32_t sshPort = resolvedSshPort();
    SshSupervisor(std::move(sshHost), sshPort).run(sshTunnelName, sshSecret, localPort, reconnect);
}

}  // namespace velkorin
