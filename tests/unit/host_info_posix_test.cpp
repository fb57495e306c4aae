// The host facts compared with what the system says through other ways: /proc, the password
// database as a file, `uname` and `getent`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/name_based_uuid.hpp"
#include "cli/velkorin_cli.hpp"
#include "device_id_shape.hpp"
#include "platform/system_error.hpp"
#include "support/host_facts.hpp"

namespace velkorin {
namespace {

namespace host_facts = testing::host_facts;

// The id must depend on the host name and repeat for the same one, as it is meant to recognise a
// device again.
TEST(StableDeviceIdPosix, NamesHostUserAndSystem) {
    const std::string id = VelkorinCli::stableDeviceId("pc1");
    expectDeviceIdShape(id);
    EXPECT_EQ(VelkorinCli::stableDeviceId("pc1"), id);
    // Rebuilt from facts gathered by the test support, in the form "host:user:system". A change of
    // order or separator would give every device a new id.
    EXPECT_EQ(id, nameBasedUuid("pc1:" + host_facts::userName() + ":" + host_facts::osName()));
    EXPECT_NE(VelkorinCli::stableDeviceId("pc2"), id);
}

TEST(HostInfoPosix, DescribesThisHostTheSameOnEveryCall) {
    const std::string name = host_facts::hostName();
    const std::vector<std::string> addresses = host_facts::addressesOf(name);
    // Without an address for the host name hostInfo has to throw. That is checked first, and the
    // rest is skipped because there is no result to compare.
    if (addresses.empty()) {
        EXPECT_THROW(VelkorinCli::hostInfo(), platform::SystemError);
        GTEST_SKIP() << "the host name does not resolve here: " << name;
    }
    const HostInfo info = VelkorinCli::hostInfo();
    EXPECT_EQ(info.hostName, name);
    EXPECT_EQ(info.deviceId,
              nameBasedUuid(name + ":" + host_facts::userName() + ":" + host_facts::osName()));
    expectDeviceIdShape(info.deviceId);
    EXPECT_EQ(info.osName, host_facts::osName());
    EXPECT_EQ(info.osVersion, host_facts::osVersion());
    EXPECT_EQ(info.osArch, host_facts::osArch());
    // A host name may resolve to several addresses, and any one of them is accepted.
    EXPECT_THAT(addresses, ::testing::Contains(info.ipAddress));

    const HostInfo again = VelkorinCli::hostInfo();
    // Comparing the JSON covers all the members at once.
    EXPECT_EQ(again.toJson(), info.toJson());
}

}  // namespace
}  // namespace velkorin
