#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velkorin {

// An instant on the UTC time line, to the nanosecond, for any year 0000 to 9999.
struct Instant {
    std::int64_t epochSeconds = 0;
    std::uint32_t nanos = 0;  // 0..999'999'999

    auto operator<=>(const Instant&) const = default;

    static Instant now();
};

// Reads an ISO-8601 instant in extended form: yyyy-MM-dd, "T", HH:mm:ss, an optional fraction of
// one to nine digits, then "Z" or an offset +hh:mm (with :ss when offsetSeconds is allowed). "T"
// and "Z" in either case, nothing after; the date and time must exist in the calendar.
std::optional<Instant> parseIsoInstant(std::string_view text, bool offsetSeconds);

// The sentence that says the text is not such an instant.
std::string isoInstantFailure(std::string_view text);

}  // namespace velkorin
