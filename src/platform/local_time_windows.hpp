#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

// The Windows side of local_time.hpp, for its tests: the conversion in a zone that is given.
namespace velkorin::platform {

// The instant (seconds since the epoch, UTC) in the zone as "yyyy-MM-dd HH:mm z", with the zone's
// rules of the instant's own year. No value when Windows cannot convert it (before 1601) or the
// local year lies outside 0..9999.
std::optional<std::string> formatInZone(std::int64_t epochSeconds,
                                        const DYNAMIC_TIME_ZONE_INFORMATION& zone);

}  // namespace velkorin::platform
