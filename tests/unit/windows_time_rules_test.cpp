#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/windows_time_rules.hpp"

namespace velkorin::platform {
namespace {

TEST(WindowsZoneTime, TheMinuteOverTheWholeFourDigitRange) {
    struct Case {
        LocalMinute local;
        const char* shown;
    };
    const Case cases[] = {
        {{2025, 3, 1, 10, 15}, "2025-03-01 10:15 UTC"},
        {{2025, 12, 31, 23, 59}, "2025-12-31 23:59 UTC"},
        {{999, 6, 1, 8, 5}, "0999-06-01 08:05 UTC"},
        {{0, 1, 1, 0, 0}, "0000-01-01 00:00 UTC"},
        {{9999, 12, 31, 23, 59}, "9999-12-31 23:59 UTC"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(localMinuteText(c.local, "UTC"), c.shown);
    }
    EXPECT_EQ(localMinuteText({10000, 1, 1, 0, 0}, "UTC"), std::nullopt);
    EXPECT_EQ(localMinuteText({-1, 12, 31, 23, 59}, "UTC"), std::nullopt);
    EXPECT_EQ(localMinuteText({2025, 1, 15, 17, 30}, "GMT+05:30"), "2025-01-15 17:30 GMT+05:30");
}

// A zone whose places all go by one abbreviation shows it; one whose places go by different ones
// (London BST, Dublin IST and Lisbon WEST in "GMT Standard Time") shows its offset, as does a
// zone without a known abbreviation, or summer time without a name of its own.
TEST(WindowsZoneTime, TheZonesNameIsItsCommonAbbreviationElseItsOffset) {
    struct Case {
        const char* keyName;
        bool daylight;
        int offset;
        const char* shown;
    };
    const Case cases[] = {
        {"Eastern Standard Time", false, -300, "EST"},
        {"Eastern Standard Time", true, -240, "EDT"},
        {"W. Europe Standard Time", true, 120, "CEST"},
        {"Romance Standard Time", false, 60, "CET"},
        {"Pacific Standard Time", true, -420, "PDT"},
        {"AUS Eastern Standard Time", true, 660, "AEDT"},
        {"India Standard Time", false, 330, "IST"},
        {"Greenwich Standard Time", false, 0, "GMT"},
        {"E. Africa Standard Time", false, 180, "EAT"},
        {"UTC", false, 0, "UTC"},
        {"GMT Standard Time", false, 0, "GMT+00:00"},
        {"GMT Standard Time", true, 60, "GMT+01:00"},
        {"China Standard Time", false, 480, "GMT+08:00"},
        {"Tokyo Standard Time", false, 540, "GMT+09:00"},
        {"South Africa Standard Time", false, 120, "GMT+02:00"},
        {"W. Central Africa Standard Time", false, 60, "GMT+01:00"},
        {"Kaliningrad Standard Time", true, 180, "GMT+03:00"},
        {"Sri Lanka Standard Time", false, 330, "GMT+05:30"},
        {"UTC-11", false, -660, "GMT-11:00"},
        {"Nowhere Standard Time", true, -150, "GMT-02:30"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zoneName(c.keyName, c.daylight, c.offset), c.shown) << c.keyName;
    }
    EXPECT_EQ(zoneAbbreviation("GMT Standard Time", true), std::nullopt);
    EXPECT_EQ(zoneAbbreviation("Central Standard Time", true), "CDT");
    EXPECT_EQ(gmtOffsetName(0), "GMT+00:00");
    EXPECT_EQ(gmtOffsetName(-720), "GMT-12:00");
    EXPECT_EQ(gmtOffsetName(765), "GMT+12:45");
}

}  // namespace
}  // namespace velkorin::platform
