#pragma once

#include <string_view>

namespace velkorin {

// Process arguments, environment entries and URLs end at the first NUL: text for them that holds
// one is refused, never passed on cut short.
enum class Shown { yes, no };

// Fails with `<what> "<text>" holds a NUL character`, the text made visible; a secret
// (Shown::no) is not quoted.
void requireNoNul(std::string_view what, std::string_view text, Shown shown = Shown::yes);

}  // namespace velkorin
