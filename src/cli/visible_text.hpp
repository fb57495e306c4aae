#pragma once

#include <string>
#include <string_view>

#include "cli/json_tree.hpp"

namespace velkorin {

// Text that came from the control plane, as the console may show it: a server must not be able
// to clear the screen, rewrite earlier lines, set the window title or write the clipboard. Every
// C0 control but TAB and LF (and a CR directly before an LF), DEL and every C1 control becomes
// its code point written as "\u" and four lower-case hex digits, the form of a JSON string
// escape ("\u001b" for ESC, "\u009b" for CSI). An ill-formed UTF-8 sequence becomes U+FFFD.
// Everything else stays.
std::string visibleText(std::string_view serverText);

// A reply member as memberText reads it, made visible; the fallback, which is ours, stays.
std::string visibleMember(const Json& tree, std::string_view name, std::string_view fallback);

}  // namespace velkorin
