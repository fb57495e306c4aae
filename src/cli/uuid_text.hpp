#pragma once

#include <array>
#include <string>

namespace velkorin {

// The canonical text of a UUID: 32 lower-case hexadecimal digits in groups of 8-4-4-4-12.
std::string uuidText(const std::array<unsigned char, 16>& bytes);

}  // namespace velkorin
