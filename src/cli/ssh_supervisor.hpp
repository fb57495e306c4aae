#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velkorin {

// Holds a reverse forward of a local port open by running ssh as a child process, one run at a
// time, on the calling thread; with reconnect on, starts it again after every exit. The secret
// reaches ssh only through the child's environment, from which the askpass script prints it.
class SshSupervisor {
  public:
    // Between the start of a child and the check that counts its run as established.
    static constexpr std::int32_t ESTABLISH_CHECK_DELAY_MS = 800;
    // The countdown before each new start.
    static constexpr std::int32_t RECONNECT_DELAY_SECONDS = 5;

    // The SSH host and port, looked up by the caller before anything else.
    SshSupervisor(std::string sshHost, std::int32_t sshPort);

    // Runs ssh. With reconnect off it returns once the one run has ended, whatever its status;
    // with reconnect on it never returns, ending only by a failure or with the process. Call
    // once per supervisor.
    void run(const std::string& sshTunnelName, const std::string& sshSecret, std::int32_t localPort,
             bool reconnect);

    // The argument vector of every run, "ssh" first.
    static std::vector<std::string> sshArguments(std::string_view sshHost, std::int32_t sshPort,
                                                 std::string_view sshTunnelName,
                                                 std::int32_t localPort);

    // The entries set in the child's copy of our environment.
    static std::map<std::string, std::string> sshEnvironment(const std::string& askpassPath,
                                                             const std::string& sshSecret);

  private:
    struct Shared;

    // The process-exit hook: ends a live child, removes the script, prints the stopped line.
    static void stopSshOnExit(Shared& shared);

    std::string sshHost_;
    std::int32_t sshPort_;
};

}  // namespace velkorin
