#include "cli/whole_text.hpp"

#include <string>

#include "cli/failure.hpp"
#include "cli/visible_text.hpp"

namespace velkorin {

void requireNoNul(std::string_view what, std::string_view text, Shown shown) {
    if (text.find('\0') == std::string_view::npos) {
        return;
    }
    std::string message(what);
    if (shown == Shown::yes) {
        message += " \"" + visibleText(text) + "\"";
    }
    throw Failure(message + " holds a NUL character");
}

}  // namespace velkorin
