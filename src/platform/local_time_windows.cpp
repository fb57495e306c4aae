#include "platform/local_time_windows.hpp"

#include "platform/local_time.hpp"
#include "platform/wide_text.hpp"
#include "platform/windows_time_rules.hpp"

namespace velkorin::platform {
namespace {

constexpr std::int64_t TICKS_PER_SECOND = 10000000;
// 1601-01-01, where Windows' clock starts, and 10000-01-02, a day past the last year shown.
constexpr std::int64_t FIRST_SECOND = -11644473600LL;
constexpr std::int64_t LAST_SECOND = 253402387200LL;

std::int64_t ticksOf(const FILETIME& time) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                     time.dwLowDateTime);
}

// The zone's rules for the year. With dynamic rules switched off (automatic summer time off in
// the settings, which also clears the dates), the zone's own fixed dates apply.
bool rulesForYear(const DYNAMIC_TIME_ZONE_INFORMATION& zone, WORD year,
                  TIME_ZONE_INFORMATION& rules) {
    if (zone.DynamicDaylightTimeDisabled) {
        rules = {};
        rules.Bias = zone.Bias;
        rules.StandardDate = zone.StandardDate;
        rules.StandardBias = zone.StandardBias;
        rules.DaylightDate = zone.DaylightDate;
        rules.DaylightBias = zone.DaylightBias;
        return true;
    }
    DYNAMIC_TIME_ZONE_INFORMATION copy = zone;
    return GetTimeZoneInformationForYear(year, &copy, &rules);
}

bool toLocal(const DYNAMIC_TIME_ZONE_INFORMATION& zone, const SYSTEMTIME& utc, WORD year,
             TIME_ZONE_INFORMATION& rules, SYSTEMTIME& local) {
    return rulesForYear(zone, year, rules) && SystemTimeToTzSpecificLocalTime(&rules, &utc, &local);
}

}  // namespace

std::optional<std::string> formatInZone(std::int64_t epochSeconds,
                                        const DYNAMIC_TIME_ZONE_INFORMATION& zone) {
    if (epochSeconds < FIRST_SECOND || epochSeconds > LAST_SECOND) {
        return std::nullopt;
    }
    const std::int64_t ticks = (epochSeconds - FIRST_SECOND) * TICKS_PER_SECOND;
    const FILETIME utcFile{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME utc{};
    if (!FileTimeToSystemTime(&utcFile, &utc)) {
        return std::nullopt;
    }
    // Windows' own conversion with the rules of the instant's year: the local year, which near
    // the turn of the year may be the one after or before the UTC year. This is what
    // SystemTimeToTzSpecificLocalTimeEx does in one call; wine has only a stub of that one.
    TIME_ZONE_INFORMATION rules{};
    SYSTEMTIME local{};
    if (!toLocal(zone, utc, utc.wYear, rules, local)) {
        return std::nullopt;
    }
    if (local.wYear != utc.wYear && !toLocal(zone, utc, local.wYear, rules, local)) {
        return std::nullopt;
    }
    FILETIME localFile{};
    if (!SystemTimeToFileTime(&local, &localFile)) {
        return std::nullopt;
    }
    const int offset = static_cast<int>((ticksOf(localFile) - ticks) / (TICKS_PER_SECOND * 60));
    const bool daylight = rules.DaylightDate.wMonth != 0 &&
                          rules.DaylightBias != rules.StandardBias &&
                          offset == -(rules.Bias + rules.DaylightBias);
    return localMinuteText({local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute},
                           zoneName(toUtf8(zone.TimeZoneKeyName), daylight, offset));
}

std::optional<std::string> formatLocalMinute(std::int64_t epochSeconds) {
    // Read at each call, so that a change of the system's zone applies at once. The C runtime's
    // zone names are the long ones, in the language of the system, so the name is our own.
    DYNAMIC_TIME_ZONE_INFORMATION zone{};
    if (GetDynamicTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) {
        return std::nullopt;
    }
    return formatInZone(epochSeconds, zone);
}

}  // namespace velkorin::platform
