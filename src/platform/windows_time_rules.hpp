#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// How the Windows program names and writes a local minute. Windows converts the instant itself;
// it knows no short names for its zones, so the common abbreviation of the zone is used where it
// has one, else the offset ("GMT+05:30").
namespace velkorin::platform {

// A minute of local time as the calendar shows it.
struct LocalMinute {
    std::int64_t year = 0;
    int month = 1;  // 1 to 12
    int day = 1;
    int hour = 0;
    int minute = 0;
};

// "yyyy-MM-dd HH:mm z"; no value for a year outside 0..9999.
std::optional<std::string> localMinuteText(const LocalMinute& local, std::string_view zoneName);

// The common abbreviation of the Windows zone in standard or in summer time, where all places of
// the zone go by it.
std::optional<std::string> zoneAbbreviation(std::string_view keyName, bool daylight);

// The zone's name at an instant of that offset east of UTC, in minutes: its abbreviation, else
// the offset.
std::string zoneName(std::string_view keyName, bool daylight, int offsetMinutes);

// "GMT+hh:mm" or "GMT-hh:mm" for an offset east of UTC in minutes.
std::string gmtOffsetName(int offsetMinutes);

}  // namespace velkorin::platform
