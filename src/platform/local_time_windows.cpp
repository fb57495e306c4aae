#include "platform/local_time.hpp"

#include <windows.h>

#include "platform/wide_text.hpp"
#include "platform/windows_time_rules.hpp"

namespace velkorin::platform {
namespace {

ZoneChange changeOf(const SYSTEMTIME& t) {
    return {t.wMonth, t.wDayOfWeek, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

}  // namespace

std::optional<std::string> formatLocalMinute(std::int64_t epochSeconds) {
    // Read at each call, so that a change of the system's zone applies at once. The conversion is
    // our own: SystemTimeToTzSpecificLocalTimeEx is missing from some systems, and the C
    // runtime's zone names are the long ones, in the language of the system.
    DYNAMIC_TIME_ZONE_INFORMATION info{};
    if (GetDynamicTimeZoneInformation(&info) == TIME_ZONE_ID_INVALID) {
        return std::nullopt;
    }
    WindowsZone zone;
    zone.keyName = toUtf8(info.TimeZoneKeyName);
    zone.bias = info.Bias;
    zone.standardBias = info.StandardBias;
    zone.daylightBias = info.DaylightBias;
    // With automatic summer time switched off in the settings, the zone stays on standard time.
    if (!info.DynamicDaylightTimeDisabled) {
        zone.standardDate = changeOf(info.StandardDate);
        zone.daylightDate = changeOf(info.DaylightDate);
    }
    return formatInWindowsZone(epochSeconds, zone);
}

}  // namespace velkorin::platform
