#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

#include "platform/local_time_windows.hpp"
#include "platform/wide_text.hpp"

namespace velkorin::platform {
namespace {

using namespace std::chrono;

// Seconds since the epoch of a UTC date and time, from the standard library's calendar.
std::int64_t utc(int y, unsigned m, unsigned d, int hh, int mm, int ss = 0) {
    const sys_seconds t =
        sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss};
    return t.time_since_epoch().count();
}

// A zone as the system keeps it, with its rules of every year.
DYNAMIC_TIME_ZONE_INFORMATION systemZone(const wchar_t* keyName) {
    DYNAMIC_TIME_ZONE_INFORMATION zone{};
    for (DWORD i = 0; EnumDynamicTimeZoneInformation(i, &zone) == ERROR_SUCCESS; ++i) {
        if (std::wstring(zone.TimeZoneKeyName) == keyName) {
            return zone;
        }
    }
    ADD_FAILURE() << "no zone " << toUtf8(keyName);
    return {};
}

struct Case {
    std::int64_t instant;
    const char* shown;
};

void expectShown(const DYNAMIC_TIME_ZONE_INFORMATION& zone, std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(formatInZone(c.instant, zone).value_or("(none)"), c.shown)
            << toUtf8(zone.TimeZoneKeyName) << " " << c.instant;
    }
}

// 2006 began summer time in New York on the first Sunday of April and ended it on the last one
// of October; from 2007 on the second Sunday of March and the first one of November.
TEST(LocalTimeWindows, EachInstantTakesTheRulesOfItsOwnYear) {
    expectShown(systemZone(L"Eastern Standard Time"),
                {
                    {utc(2006, 3, 20, 12, 0), "2006-03-20 07:00 EST"},
                    {utc(2006, 4, 2, 6, 59), "2006-04-02 01:59 EST"},
                    {utc(2006, 4, 2, 7, 0), "2006-04-02 03:00 EDT"},
                    {utc(2006, 10, 29, 5, 59), "2006-10-29 01:59 EDT"},
                    {utc(2006, 10, 29, 6, 0), "2006-10-29 01:00 EST"},
                    {utc(2007, 3, 20, 12, 0), "2007-03-20 08:00 EDT"},
                    {utc(2025, 1, 15, 12, 0), "2025-01-15 07:00 EST"},
                    {utc(2025, 7, 15, 12, 0), "2025-07-15 08:00 EDT"},
                    {utc(2025, 11, 2, 6, 0), "2025-11-02 01:00 EST"},
                });
}

TEST(LocalTimeWindows, StandardAndSummerTimeNorthOfTheEquator) {
    expectShown(systemZone(L"W. Europe Standard Time"),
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

TEST(LocalTimeWindows, SummerTimeSpansTheNewYearSouthOfTheEquator) {
    expectShown(systemZone(L"AUS Eastern Standard Time"),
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

// London, Dublin and Lisbon share the zone, but not their abbreviations.
TEST(LocalTimeWindows, AZoneOfPlacesWithDifferentNamesShowsItsOffset) {
    expectShown(systemZone(L"GMT Standard Time"),
                {
                    {utc(2025, 1, 15, 12, 0), "2025-01-15 12:00 GMT+00:00"},
                    {utc(2025, 7, 15, 12, 0), "2025-07-15 13:00 GMT+01:00"},
                });
    expectShown(systemZone(L"Sri Lanka Standard Time"),
                {{utc(2025, 1, 15, 12, 0), "2025-01-15 17:30 GMT+05:30"}});
}

// Windows' calendar begins in 1601; the text ends with the year 9999.
TEST(LocalTimeWindows, OutsideWhatWindowsConvertsOrFourDigitsThereIsNoText) {
    expectShown(systemZone(L"Korea Standard Time"),
                {
                    {utc(9999, 12, 31, 14, 59), "9999-12-31 23:59 KST"},
                    {utc(9999, 12, 31, 15, 0), "(none)"},
                    {utc(1601, 1, 1, 0, 0), "1601-01-01 09:00 KST"},
                    {utc(1600, 12, 31, 23, 59), "(none)"},
                    {INT64_MAX, "(none)"},
                    {INT64_MIN, "(none)"},
                });
    expectShown(systemZone(L"Eastern Standard Time"),
                {
                    {utc(1601, 1, 1, 5, 0), "1601-01-01 00:00 EST"},
                    {utc(1601, 1, 1, 4, 59), "(none)"},
                });
}

// With automatic summer time switched off, Windows reports the zone without dynamic rules and
// without its dates: standard time all year. A zone's fixed dates apply as they are.
TEST(LocalTimeWindows, WithoutDynamicRulesTheZonesOwnDatesApply) {
    DYNAMIC_TIME_ZONE_INFORMATION standardOnly = systemZone(L"Eastern Standard Time");
    standardOnly.DynamicDaylightTimeDisabled = TRUE;
    standardOnly.StandardDate = {};
    standardOnly.DaylightDate = {};
    expectShown(standardOnly, {{utc(2025, 7, 15, 12, 0), "2025-07-15 07:00 EST"}});

    DYNAMIC_TIME_ZONE_INFORMATION fixed{};
    wcscpy(fixed.TimeZoneKeyName, L"Some Standard Time");
    fixed.Bias = 210;
    fixed.DaylightBias = -60;
    fixed.StandardDate = {0, 11, 0, 1, 2, 0, 0, 0};
    fixed.DaylightDate = {0, 3, 0, 2, 2, 0, 0, 0};
    fixed.DynamicDaylightTimeDisabled = TRUE;
    expectShown(fixed, {
                           {utc(2025, 1, 15, 12, 0), "2025-01-15 08:30 GMT-03:30"},
                           {utc(2025, 7, 15, 12, 0), "2025-07-15 09:30 GMT-02:30"},
                       });
}

}  // namespace
}  // namespace velkorin::platform
