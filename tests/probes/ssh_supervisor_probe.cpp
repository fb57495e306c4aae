// Runs the SSH tunnel supervisor as the tunnel commands do, for the black-box tests of its runs,
// its output and its exit hook. Arguments: SSH host, SSH port, SSH tunnel name, secret, local
// port, "reconnect" or "once"; or "settings" in place of host and port, to take them from the
// settings file as the commands do.
#include <exception>
#include <string>

#include "cli/ssh_supervisor.hpp"
#include "cli/velkorin_cli.hpp"
#include "platform/exit_hooks.hpp"
#include "platform/output.hpp"

using velkorin::SshSupervisor;
using velkorin::VelkorinCli;
using velkorin::platform::ExitHooks;

namespace {

[[noreturn]] void usage() {
    velkorin::platform::writeStderr(
        "usage: ssh_supervisor_probe (HOST PORT | settings) NAME SECRET LOCAL_PORT "
        "reconnect|once\n");
    ExitHooks::exitProcess(2);
}

}  // namespace

int main(int argc, char** argv) {
    ExitHooks::installSignalHandling();
    const bool fromSettings = argc > 1 && std::string(argv[1]) == "settings";
    if (argc != (fromSettings ? 6 : 7)) {
        usage();
    }
    char** rest = argv + (fromSettings ? 2 : 3);
    const std::string name = rest[0];
    const std::string secret = rest[1];
    const int localPort = std::stoi(rest[2]);
    const bool reconnect = std::string(rest[3]) == "reconnect";
    int code = 0;
    try {
        if (fromSettings) {
            VelkorinCli::createSharedState();
            VelkorinCli root;
            root.runSshLoop(name, secret, localPort, reconnect);
        } else {
            SshSupervisor(argv[1], std::stoi(argv[2])).run(name, secret, localPort, reconnect);
        }
    } catch (...) {
        code = VelkorinCli::handleExecutionException(std::current_exception());
    }
    ExitHooks::exitProcess(code);
}
