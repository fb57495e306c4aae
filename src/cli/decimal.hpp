#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velkorin {

// A base-10 integer: an optional leading "+" or "-", then one or more ASCII digits, with a value
// inside the signed 32-bit range. Nothing else is accepted: no spaces, no other base.
std::optional<std::int32_t> parseDecimalInt32(std::string_view text);

}  // namespace velkorin
