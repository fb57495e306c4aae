#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Local time as Windows defines a time zone: a bias from UTC and, where the zone keeps summer
// time, the two yearly changes. Windows knows no short names for its zones; the common
// abbreviation of the zone is used where there is one, else the offset ("GMT+05:30").
namespace velkorin::platform {

// One yearly change, as Windows gives it: the week-th given weekday of the month (week 5: the
// last one), at the local time of day. A month of 0: the zone has no such change.
struct ZoneChange {
    int month = 0;      // 1 to 12
    int dayOfWeek = 0;  // 0 Sunday to 6 Saturday
    int week = 0;       // 1 to 5
    int hour = 0;
    int minute = 0;
    int second = 0;
};

struct WindowsZone {
    std::string keyName;      // the zone's name in the registry, "W. Europe Standard Time"
    int bias = 0;             // minutes: UTC is local time plus the bias
    int standardBias = 0;     // added to the bias in standard time
    int daylightBias = 0;     // added to the bias in summer time, usually -60
    ZoneChange standardDate;  // when summer time ends, in local summer time
    ZoneChange daylightDate;  // when summer time begins, in local standard time
};

// The instant (seconds since the epoch, UTC) in the zone as "yyyy-MM-dd HH:mm z". No value when
// the local year lies outside 0..9999.
std::optional<std::string> formatInWindowsZone(std::int64_t epochSeconds, const WindowsZone& zone);

// The common abbreviation of the Windows zone in standard or in summer time, where one is known.
std::optional<std::string> zoneAbbreviation(std::string_view keyName, bool daylight);

// "GMT+hh:mm" or "GMT-hh:mm" for an offset east of UTC in minutes.
std::string gmtOffsetName(int offsetMinutes);

}  // namespace velkorin::platform
