#pragma once

#include <string>
#include <string_view>

namespace velkorin {

// The name-based UUID of version 3 of the bytes of the name, with no namespace in front of them,
// in lower-case 8-4-4-4-12 form.
std::string nameBasedUuid(std::string_view name);

}  // namespace velkorin
