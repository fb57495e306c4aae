/*
 * Checks the ssh argument vector that sshArguments builds from host, ssh port, user and local
 * port. The first test compares the whole list for ordinary input, so wording and order both
 * count. The second passes odd input and reads the affected words by index.
 */
#include <gtest/gtest.h>

#include "cli/ssh_supervisor.hpp"

namespace velkorin {
namespace {

TEST(SshSupervisor, ArgumentVector) {
    // Port 0 in the -R word leaves the choice of the remote port to the server; 8080 is the local
    // end. An option and its value are separate words, so adding or dropping one moves the indexes
    // 4, 6 and 19 used in the next test.
    const std::vector<std::string> expected = {"ssh",
                                               "-N",
                                               "-T",
                                               "-R",
                                               "0:localhost:8080",
                                               "-p",
                                               "2222",
                                               "-o",
                                               "StrictHostKeyChecking=accept-new",
                                               "-o",
                                               "ServerAliveInterval=30",
                                               "-o",
                                               "ServerAliveCountMax=3",
                                               "-o",
                                               "ExitOnForwardFailure=yes",
                                               "-o",
                                               "BatchMode=no",
                                               "-o",
                                               "PasswordAuthentication=yes",
                                               "web-k3y@192.0.2.10"};
    EXPECT_EQ(SshSupervisor::sshArguments("192.0.2.10", 2222, "web-k3y", 8080), expected);
}

TEST(SshSupervisor, PortsArePassedOnWithoutARangeCheck) {
    const auto words = SshSupervisor::sshArguments("h", -1, "", 70000);
    // Stops the test here on a wrong count, since the indexing below has no bounds check.
    ASSERT_EQ(words.size(), 20u);
    EXPECT_EQ(words[4], "0:localhost:70000");
    EXPECT_EQ(words[6], "-1");
    // An empty user still leaves the "@" in place: "" + "@" + "h".
    EXPECT_EQ(words[19], "@h");
}

}  // namespace
}  // namespace velkorin
