#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The system's default time zone, as the operating system applies it.
namespace velkorin::platform {

// The instant (seconds since the epoch, UTC) in local time as "yyyy-MM-dd HH:mm z": a four-digit
// year, the minute without seconds, and the zone's short name at that instant (UTC, CET, CEST).
// No value when the system cannot convert the instant or the local year lies outside 0..9999.
std::optional<std::string> formatLocalMinute(std::int64_t epochSeconds);

}  // namespace velkorin::platform
