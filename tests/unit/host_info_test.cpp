/*
 * Checks the name-based ids against fixed digests, and the JSON form of HostInfo, without asking
 * the system for its address or version. Fixed values matter here because an id computed
 * differently would no longer match one given out earlier.
 */
#include <gtest/gtest.h>

#include <string>

#include "cli/name_based_uuid.hpp"
#include "cli/velkorin_cli.hpp"
#include "device_id_shape.hpp"

namespace velkorin {
namespace {

TEST(NameBasedUuid, MatchesKnownDigests) {
    struct Case {
        std::string name;
        const char* uuid;
    };
    // A version 3 id is the MD5 of the name with a few bits overwritten: the third group starts
    // with 3 and the fourth with 8, 9, a or b, as in 37bb-9d5c.
    const Case cases[] = {
        {"pc1:user1:Windows 11", "e79eb306-5fd7-37bb-9d5c-d6080790ebc4"},
        {"", "d41d8cd9-8f00-3204-a980-0998ecf8427e"},
        {"\u00e9", "66ddcd97-cfde-3bb2-b6fb-8a999b4bc76f"},  // the UTF-8 bytes C3 A9
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nameBasedUuid(c.name), c.uuid) << c.name;
    }
}

TEST(StableDeviceId, IsAVersionThreeIdThatFollowsTheHostName) {
    const std::string id = VelkorinCli::stableDeviceId("pc1");
    expectDeviceIdShape(id);
    EXPECT_EQ(VelkorinCli::stableDeviceId("pc1"), id);
    EXPECT_NE(VelkorinCli::stableDeviceId("pc2"), id);
}

TEST(HostInfo, JsonHasSixTextMembersInOrder) {
    const HostInfo info{"id", "host", "os", "1.0", "arch", "10.0.0.1"};
    // The dumped text is compared, so the order of the members counts, and unset members still
    // appear as empty strings.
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
