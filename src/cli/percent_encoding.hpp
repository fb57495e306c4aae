#pragma once

#include <string>
#include <string_view>

namespace velkorin {

// One URL path segment from a value: A-Z a-z 0-9 - . _ ~ stay, every other byte of the UTF-8
// text becomes %XX with upper-case hex digits, so a "/" in the value cannot add a segment.
std::string encodePathSegment(std::string_view value);

}  // namespace velkorin
