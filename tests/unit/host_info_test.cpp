#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/name_based_uuid.hpp"
#include "cli/velkorin_cli.hpp"
#include "platform/system_error.hpp"
#include "support/host_facts.hpp"

namespace velkorin {
namespace {

namespace host_facts = testing::host_facts;

// 8-4-4-4-12 lower-case hex digits, version 3, variant 10.
void expectDeviceIdShape(const std::string& id) {
    ASSERT_EQ(id.size(), 36u) << id;
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            EXPECT_EQ(id[i], '-') << id;
        } else {
            EXPECT_TRUE((id[i] >= '0' && id[i] <= '9') || (id[i] >= 'a' && id[i] <= 'f')) << id;
        }
    }
    EXPECT_EQ(id[14], '3') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
}

TEST(NameBasedUuid, MatchesKnownDigests) {
    struct Case {
        std::string name;
        const char* uuid;
    };
    const Case cases[] = {
        {"pc1:user1:Windows 11", "e79eb306-5fd7-37bb-9d5c-d6080790ebc4"},
        {"", "d41d8cd9-8f00-3204-a980-0998ecf8427e"},
        {"\u00e9", "66ddcd97-cfde-3bb2-b6fb-8a999b4bc76f"},  // the UTF-8 bytes C3 A9
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nameBasedUuid(c.name), c.uuid) << c.name;
    }
}

TEST(StableDeviceId, NamesHostUserAndSystem) {
    const std::string id = VelkorinCli::stableDeviceId("pc1");
    expectDeviceIdShape(id);
    EXPECT_EQ(VelkorinCli::stableDeviceId("pc1"), id);
    EXPECT_EQ(id, nameBasedUuid("pc1:" + host_facts::userName() + ":" + host_facts::osName()));
    EXPECT_NE(VelkorinCli::stableDeviceId("pc2"), id);
}

TEST(HostInfo, DescribesThisHostTheSameOnEveryCall) {
    const std::string name = host_facts::hostName();
    const std::vector<std::string> addresses = host_facts::addressesOf(name);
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
    EXPECT_THAT(addresses, ::testing::Contains(info.ipAddress));

    const HostInfo again = VelkorinCli::hostInfo();
    EXPECT_EQ(again.toJson(), info.toJson());
}

TEST(HostInfo, JsonHasSixTextMembersInOrder) {
    const HostInfo info{"id", "host", "os", "1.0", "arch", "10.0.0.1"};
    EXPECT_EQ(info.toJson().dump(),
              R"({"deviceId":"id","hostName":"host","osName":"os","osVersion":"1.0",)"
              R"("osArch":"arch","ipAddress":"10.0.0.1"})");
    const HostInfo empty{};
    EXPECT_EQ(empty.toJson().dump(),
              R"({"deviceId":"","hostName":"","osName":"","osVersion":"","osArch":"",)"
              R"("ipAddress":""})");
}

}  // namespace
}  // namespace velkorin
