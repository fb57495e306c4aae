/*
 * Checks how an instant is turned into local date, time and zone name from the bias and switch
 * rules of a Windows time zone. The zones are built by hand, so the results do not depend on the
 * machine's own settings. The utc helper computes the instants with the standard calendar,
 * independently of the code under test. The cases sit on the last second or minute before a switch
 * and on the switch itself, at the ends of the year range, and on zones without a known
 * abbreviation.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "platform/windows_time_rules.hpp"

namespace velkorin::platform {
namespace {

using namespace std::chrono;

// Seconds since the epoch of a UTC date and time, from the standard library's calendar.
std::int64_t utc(int y, unsigned m, unsigned d, int hh, int mm, int ss = 0) {
    // Dates before 1970 give negative counts, which several cases below need. The month must be 1
    // to 12, or the conversion to sys_days has no specified result.
    const sys_seconds t =
        sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss};
    return t.time_since_epoch().count();
}

// The zones as the Windows registry defines them.
WindowsZone westEurope() {
    // A bias is the number of minutes added to local time to reach UTC, so -60 is one hour ahead;
    // in summer the third number is added as well, giving -120 or UTC+2. The rule for standard
    // time comes first, then the one for summer time. {10, 0, 5, 3, 0, 0} reads as month 10,
    // weekday 0 for Sunday, week 5 for the last one, at 03:00.
    return {"W. Europe Standard Time", -60, 0, -60, {10, 0, 5, 3, 0, 0}, {3, 0, 5, 2, 0, 0}};
}

WindowsZone eastAustralia() {
    // Summer time starts in October and ends in April, so the start lies later in the calendar
    // year than the end.
    return {"AUS Eastern Standard Time", -600, 0, -60, {4, 0, 1, 3, 0, 0}, {10, 0, 1, 2, 0, 0}};
}

WindowsZone utcZone() {
    // Empty rules have month 0, which means that the zone does not switch.
    return {"UTC", 0, 0, 0, {}, {}};
}

struct Case {
    std::int64_t instant;
    const char* shown;
};

void expectShown(const WindowsZone& zone, std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        // A missing result is compared as "(none)", so it fails as an ordinary mismatch and does
        // not throw.
        EXPECT_EQ(formatInWindowsZone(c.instant, zone).value_or("(none)"), c.shown)
            << zone.keyName << " " << c.instant;
    }
}

TEST(WindowsZoneTime, StandardAndSummerTimeNorthOfTheEquator) {
    // A rule gives the wall time in force just before the switch: 02:00 CET in March and 03:00
    // CEST in October are both 01:00 UTC. The hour from 02:00 occurs twice in October, and only
    // the abbreviation tells the two apart.
    expectShown(westEurope(),
                {
                    {utc(2025, 1, 15, 12, 0), "2025-01-15 13:00 CET"},
                    {utc(2025, 7, 15, 12, 0), "2025-07-15 14:00 CEST"},
                    {utc(2025, 3, 1, 23, 30), "2025-03-02 00:30 CET"},
                    // March 2025 has five Sundays, the 30th the last: summer time from 01:00 UTC.
                    {utc(2025, 3, 30, 0, 59, 59), "2025-03-30 01:59 CET"},
                    {utc(2025, 3, 30, 1, 0), "2025-03-30 03:00 CEST"},
                    // October 2025 has four, the 26th the last: back at 01:00 UTC.
                    {utc(2025, 10, 26, 0, 59, 59), "2025-10-26 02:59 CEST"},
                    {utc(2025, 10, 26, 1, 0), "2025-10-26 02:00 CET"},
                    {utc(2024, 3, 31, 1, 0), "2024-03-31 03:00 CEST"},
                });
}

TEST(WindowsZoneTime, SummerTimeSpansTheNewYearSouthOfTheEquator) {
    // At 13:30 UTC on 31 December eleven hours are added, so the local year is already 2025 while
    // the UTC year is 2024. In April, 16:00 UTC would be 03:00 AEDT, the moment the clock goes
    // back to 02:00.
    expectShown(eastAustralia(),
                {
                    {utc(2025, 1, 15, 0, 0), "2025-01-15 11:00 AEDT"},
                    {utc(2025, 7, 15, 0, 0), "2025-07-15 10:00 AEST"},
                    {utc(2024, 12, 31, 13, 30), "2025-01-01 00:30 AEDT"},
                    // The first Sunday of April 2025 is the 6th: standard time from 03:00 local.
                    {utc(2025, 4, 5, 15, 59), "2025-04-06 02:59 AEDT"},
                    {utc(2025, 4, 5, 16, 0), "2025-04-06 02:00 AEST"},
                    // The first Sunday of October 2025 is the 5th: summer time from 02:00 local.
                    {utc(2025, 10, 4, 15, 59), "2025-10-05 01:59 AEST"},
                    {utc(2025, 10, 4, 16, 0), "2025-10-05 03:00 AEDT"},
                });
}

TEST(WindowsZoneTime, UtcOverTheWholeFourDigitRange) {
    // One second before the epoch is the instant -1 and must show as 23:59 of the day before, so
    // the division into minutes and days has to round down, not towards zero. Years below 1000 are
    // padded to four digits.
    expectShown(utcZone(), {
                               {utc(2025, 3, 1, 10, 15, 59), "2025-03-01 10:15 UTC"},
                               {utc(2025, 12, 31, 23, 59, 59), "2025-12-31 23:59 UTC"},
                               {utc(1969, 12, 31, 23, 59, 59), "1969-12-31 23:59 UTC"},
                               {utc(999, 6, 1, 8, 5), "0999-06-01 08:05 UTC"},
                               {utc(0, 1, 1, 0, 0), "0000-01-01 00:00 UTC"},
                               {utc(2000, 2, 29, 12, 0), "2000-02-29 12:00 UTC"},
                               {utc(9999, 12, 31, 23, 59, 59), "9999-12-31 23:59 UTC"},
                           });
}

TEST(WindowsZoneTime, ALocalYearOutsideFourDigitsHasNoText) {
    const WindowsZone tokyo{"Tokyo Standard Time", -540, 0, 0, {}, {}};
    EXPECT_EQ(formatInWindowsZone(utc(9999, 12, 31, 14, 59), tokyo), "9999-12-31 23:59 JST");
    // The limit applies to the local year: nine hours after 15:00 it is already the year 10000 in
    // this zone, though the UTC year is still 9999.
    EXPECT_EQ(formatInWindowsZone(utc(9999, 12, 31, 15, 0), tokyo), std::nullopt);
    const WindowsZone newYork{"Eastern Standard Time", 300, 0, -60, {11, 0, 1, 2, 0, 0},
                              {3, 0, 2, 2, 0, 0}};
    EXPECT_EQ(formatInWindowsZone(utc(0, 1, 1, 5, 0), newYork), "0000-01-01 00:00 EST");
    // 05:00 UTC is midnight in this zone, so one minute earlier falls in the year before 0.
    EXPECT_EQ(formatInWindowsZone(utc(0, 1, 1, 4, 59), newYork), std::nullopt);
    EXPECT_EQ(formatInWindowsZone(INT64_MAX, utcZone()), std::nullopt);
    EXPECT_EQ(formatInWindowsZone(INT64_MIN, utcZone()), std::nullopt);
}

TEST(WindowsZoneTime, AZoneWithoutAKnownAbbreviationShowsItsOffset) {
    // The abbreviation is looked up by the key name. The offset shown has the opposite sign of the
    // bias: -330 gives +05:30, and 210 gives -03:30.
    const WindowsZone india{"Sri Lanka Standard Time", -330, 0, 0, {}, {}};
    const WindowsZone newfoundland{"Some Standard Time", 210, 0, -60, {11, 0, 1, 2, 0, 0},
                                   {3, 0, 2, 2, 0, 0}};
    // A known zone that has never had summer time of its own name, given such rules all the same.
    const WindowsZone kaliningrad{"Kaliningrad Standard Time", -120, 0, -60, {10, 0, 5, 3, 0, 0},
                                  {3, 0, 5, 2, 0, 0}};
    EXPECT_EQ(formatInWindowsZone(utc(2025, 1, 15, 12, 0), india), "2025-01-15 17:30 GMT+05:30");
    EXPECT_EQ(formatInWindowsZone(utc(2025, 1, 15, 12, 0), newfoundland),
              "2025-01-15 08:30 GMT-03:30");
    // In summer the bias is 210 - 60 = 150 minutes, hence -02:30.
    EXPECT_EQ(formatInWindowsZone(utc(2025, 7, 15, 12, 0), newfoundland),
              "2025-07-15 09:30 GMT-02:30");
    // The fallback is decided separately for each half of the year: the standard name EET is
    // known, while summer shows the offset, 120 + 60 = 180 minutes.
    EXPECT_EQ(formatInWindowsZone(utc(2025, 1, 15, 12, 0), kaliningrad), "2025-01-15 14:00 EET");
    EXPECT_EQ(formatInWindowsZone(utc(2025, 7, 15, 12, 0), kaliningrad),
              "2025-07-15 15:00 GMT+03:00");
}

TEST(WindowsZoneTime, CommonAbbreviations) {
    struct Abbreviation {
        const char* keyName;
        const char* standard;
        const char* daylight;
    };
    // A null pointer stands for no abbreviation. "UTC-11" has none although it starts with "UTC",
    // so the key must match as a whole.
    const Abbreviation cases[] = {
        {"GMT Standard Time", "GMT", "BST"},
        {"Romance Standard Time", "CET", "CEST"},
        {"Pacific Standard Time", "PST", "PDT"},
        {"Central Standard Time", "CST", "CDT"},
        {"India Standard Time", "IST", nullptr},
        {"UTC", "UTC", nullptr},
        {"UTC-11", nullptr, nullptr},
        {"Nowhere Standard Time", nullptr, nullptr},
    };
    // Building a std::string from a null pointer is undefined, so null becomes an empty optional
    // first.
    const auto text = [](const char* s) {
        return s ? std::optional<std::string>(s) : std::nullopt;
    };
    for (const Abbreviation& c : cases) {
        EXPECT_EQ(zoneAbbreviation(c.keyName, false), text(c.standard)) << c.keyName;
        EXPECT_EQ(zoneAbbreviation(c.keyName, true), text(c.daylight)) << c.keyName;
    }
    // The argument is in minutes east of UTC, the reverse of a bias: 765 is 12 * 60 + 45.
    EXPECT_EQ(gmtOffsetName(0), "GMT+00:00");
    EXPECT_EQ(gmtOffsetName(-720), "GMT-12:00");
    EXPECT_EQ(gmtOffsetName(765), "GMT+12:45");
}

}  // namespace
}  // namespace velkorin::platform
