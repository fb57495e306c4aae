/*
 * Turns an instant into local text with integer arithmetic alone, without asking the system for a
 * zone or the time. formatInWindowsZone derives both offsets of the zone, lets inDaylightTime
 * choose by comparing the instant with the two changes of that year in UTC, shifts the instant by
 * the chosen offset and splits the result into date and time of day. The calendar functions
 * underneath count days from 1970-01-01 and also hold for earlier dates, as their era divisions
 * round down. An abbreviation from the table takes precedence over the offset as the zone's name.
 */
#include "platform/windows_time_rules.hpp"

#include <cstdio>
#include <cstdlib>

namespace velkorin::platform {
namespace {

struct Abbreviation {
    const char* keyName;
    const char* standard;
    const char* daylight;  // nullptr where the zone keeps no summer time of its own name
};

// The zones whose abbreviation is in common use; the others show their offset.
constexpr Abbreviation ABBREVIATIONS[] = {
    {"UTC", "UTC", nullptr},
    {"GMT Standard Time", "GMT", "BST"},
    {"Greenwich Standard Time", "GMT", nullptr},
    {"W. Europe Standard Time", "CET", "CEST"},
    {"Central Europe Standard Time", "CET", "CEST"},
    {"Central European Standard Time", "CET", "CEST"},
    {"Romance Standard Time", "CET", "CEST"},
    {"E. Europe Standard Time", "EET", "EEST"},
    {"FLE Standard Time", "EET", "EEST"},
    {"GTB Standard Time", "EET", "EEST"},
    {"Kaliningrad Standard Time", "EET", nullptr},
    {"Egypt Standard Time", "EET", "EEST"},
    {"Russian Standard Time", "MSK", nullptr},
    {"South Africa Standard Time", "SAST", nullptr},
    {"W. Central Africa Standard Time", "WAT", nullptr},
    {"E. Africa Standard Time", "EAT", nullptr},
    {"Israel Standard Time", "IST", "IDT"},
    {"India Standard Time", "IST", nullptr},
    {"Pakistan Standard Time", "PKT", nullptr},
    {"China Standard Time", "CST", nullptr},
    {"Taipei Standard Time", "CST", nullptr},
    {"Tokyo Standard Time", "JST", nullptr},
    {"Korea Standard Time", "KST", nullptr},
    {"W. Australia Standard Time", "AWST", nullptr},
    {"Cen. Australia Standard Time", "ACST", "ACDT"},
    {"AUS Central Standard Time", "ACST", nullptr},
    {"E. Australia Standard Time", "AEST", nullptr},
    {"AUS Eastern Standard Time", "AEST", "AEDT"},
    {"Tasmania Standard Time", "AEST", "AEDT"},
    {"New Zealand Standard Time", "NZST", "NZDT"},
    {"Hawaiian Standard Time", "HST", nullptr},
    {"Alaskan Standard Time", "AKST", "AKDT"},
    {"Pacific Standard Time", "PST", "PDT"},
    {"Pacific Standard Time (Mexico)", "PST", "PDT"},
    {"US Mountain Standard Time", "MST", nullptr},
    {"Mountain Standard Time", "MST", "MDT"},
    {"Mountain Standard Time (Mexico)", "MST", "MDT"},
    {"Central Standard Time", "CST", "CDT"},
    {"Central Standard Time (Mexico)", "CST", "CDT"},
    {"Canada Central Standard Time", "CST", nullptr},
    {"Eastern Standard Time", "EST", "EDT"},
    {"Eastern Standard Time (Mexico)", "EST", nullptr},
    {"US Eastern Standard Time", "EST", "EDT"},
    {"Atlantic Standard Time", "AST", "ADT"},
    {"Newfoundland Standard Time", "NST", "NDT"},
};

constexpr std::int64_t SECONDS_PER_DAY = 86400;
// Far enough beyond the years 0 to 9999 for any bias, near enough that no sum overflows.
constexpr std::int64_t LIMIT_SECONDS = 400000LL * 366 * SECONDS_PER_DAY;

// Rounds toward minus infinity where / rounds toward zero: floorDiv(-1, 86400) is -1, so one
// second before the epoch falls on the day before.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
    // Years are counted from March here, so the leap day comes last and January and February
    // belong to the year before.
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = floorDiv(year, 400);
    const std::int64_t yearOfEra = year - era * 400;
    // Months run from March as 0 to February as 11, and (153 * m + 2) / 5 is the number of days
    // before month m: 31 for April, 61 for May.
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // For 1970-01-01 the era is 4 and dayOfEra 135080; 4 * 146097 + 135080 = 719468, which the
    // subtraction brings to 0.
    return era * 146097 + dayOfEra - 719468;
}

struct Civil {
    std::int64_t year;
    int month;
    int day;
};

Civil civilFromDays(std::int64_t days) {
    days += 719468;
    const std::int64_t era = floorDiv(days, 146097);
    const std::int64_t dayOfEra = days - era * 146097;
    // Leap days are taken out before the division by 365: day 1460, a 29 February, gives (1460 -
    // 1) / 365 = 3 and stays in the fourth year instead of opening the fifth.
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t mp = (5 * dayOfYear + 2) / 153;
    const int day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// The distance between the firsts of two months; after December the next one is January of year +
// 1.
int daysInMonth(std::int64_t year, int month) {
    return static_cast<int>(daysFromCivil(month == 12 ? year + 1 : year, month % 12 + 1, 1) -
                            daysFromCivil(year, month, 1));
}

// The local time of the change in that year, in seconds since the epoch as if local were UTC.
std::int64_t changeInYear(const ZoneChange& change, std::int64_t year) {
    const std::int64_t first = daysFromCivil(year, change.month, 1);
    const int firstWeekday = static_cast<int>(((first + 4) % 7 + 7) % 7);  // 1970-01-01: Thursday
    // For the last Sunday of October 2024, whose 1st is a Tuesday, this gives 1 + 5 + 28 = 34, and
    // the loop steps back a week to 27.
    int day = 1 + (change.dayOfWeek - firstWeekday + 7) % 7 + (change.week - 1) * 7;
    while (day > daysInMonth(year, change.month)) {
        day -= 7;
    }
    return (daysFromCivil(year, change.month, day)) * SECONDS_PER_DAY + change.hour * 3600 +
           change.minute * 60 + change.second;
}

// A month of 0 must stop here, before changeInYear would reckon with it; the time of day is not
// checked.
bool validChange(const ZoneChange& change) {
    return change.month >= 1 && change.month <= 12 && change.dayOfWeek >= 0 &&
           change.dayOfWeek <= 6 && change.week >= 1 && change.week <= 5;
}

// Whether summer time applies at the instant.
bool inDaylightTime(std::int64_t utc, const WindowsZone& zone, int standardOffset,
                    int daylightOffset) {
    if (!validChange(zone.standardDate) || !validChange(zone.daylightDate) ||
        standardOffset == daylightOffset) {
        return false;
    }
    const std::int64_t year =
        civilFromDays(floorDiv(utc + standardOffset * 60LL, SECONDS_PER_DAY)).year;
    // Each change is given in the local time in force just before it, so the two take different
    // offsets. With offsets of 60 and 120 minutes, a start at 02:00 and an end at 03:00 both fall
    // at 01:00 UTC.
    const std::int64_t begins = changeInYear(zone.daylightDate, year) - standardOffset * 60LL;
    const std::int64_t ends = changeInYear(zone.standardDate, year) - daylightOffset * 60LL;
    // South of the equator summer time spans the turn of the year.
    return begins < ends ? (utc >= begins && utc < ends) : !(utc >= ends && utc < begins);
}

}  // namespace

std::optional<std::string> zoneAbbreviation(std::string_view keyName, bool daylight) {
    for (const Abbreviation& a : ABBREVIATIONS) {
        if (keyName == a.keyName) {
            const char* name = daylight ? a.daylight : a.standard;
            // A zone without a summer name gives no value, the same as an unknown zone, and
            // formatInWindowsZone then shows the offset.
            if (name == nullptr) {
                return std::nullopt;
            }
            return std::string(name);
        }
    }
    return std::nullopt;
}

std::string gmtOffsetName(int offsetMinutes) {
    char text[16];
    // The sign is printed apart, as -30 / 60 is 0 and would lose it; -330 gives "GMT-05:30".
    const int magnitude = std::abs(offsetMinutes);
    std::snprintf(text, sizeof text, "GMT%c%02d:%02d", offsetMinutes < 0 ? '-' : '+',
                  magnitude / 60 % 100, magnitude % 60);
    return text;
}

std::optional<std::string> formatInWindowsZone(std::int64_t epochSeconds, const WindowsZone& zone) {
    if (epochSeconds < -LIMIT_SECONDS || epochSeconds > LIMIT_SECONDS) {
        return std::nullopt;
    }
    // The bias counts westward, so the sign flips: a bias of -60 with a daylight bias of -60 gives
    // offsets of 60 and 120.
    const int standardOffset = -(zone.bias + zone.standardBias);
    const int daylightOffset = -(zone.bias + zone.daylightBias);
    const bool daylight = inDaylightTime(epochSeconds, zone, standardOffset, daylightOffset);
    const int offset = daylight ? daylightOffset : standardOffset;
    const std::int64_t local = epochSeconds + offset * 60LL;
    const std::int64_t days = floorDiv(local, SECONDS_PER_DAY);
    const std::int64_t secondOfDay = local - days * SECONDS_PER_DAY;
    const Civil date = civilFromDays(days);
    if (date.year < 0 || date.year > 9999) {
        return std::nullopt;
    }
    const std::string name =
        zoneAbbreviation(zone.keyName, daylight).value_or(gmtOffsetName(offset));
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d %s", static_cast<int>(date.year),
                  date.month, date.day, static_cast<int>(secondOfDay / 3600),
                  static_cast<int>(secondOfDay % 3600 / 60), name.c_str());
    return std::string(text);
}

}  // namespace velkorin::platform
