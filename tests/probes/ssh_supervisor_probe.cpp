// Runs the SSH tunnel supervisor as the tunnel commands do, for the black-box tests of its runs,
// its output and its exit hook. Arguments: SSH host, SSH port, SSH tunnel name, secret, local
// port, "reconnect" or "once".
#include <exception>
#include <string>

#include "cli/ssh_supervisor.hpp"
#include "cli/velkorin_cli.hpp"
#include "platform/exit_hooks.hpp"
#include "platform/output.hpp"

using velkorin::SshSupervisor;
using velkorin::VelkorinCli;
using velkorin::platform::ExitHooks;

int main(int argc, char** argv) {
    ExitHooks::installSignalHandling();
    if (argc != 7) {
        velkorin::platform::writeStderr(
            "usage: ssh_supervisor_probe HOST PORT NAME SECRET LOCAL_PORT reconnect|once\n");
        ExitHooks::exitProcess(2);
    }
    int code = 0;
    try {
        SshSupervisor(argv[1], std::stoi(argv[2]))
            .run(argv[3], argv[4], std::stoi(argv[5]), std::string(argv[6]) == "reconnect");
    } catch (...) {
        code = VelkorinCli::handleExecutionException(std::current_exception());
    }
    ExitHooks::exitProcess(code);
}
