#pragma once

#include <string>
#include <string_view>

namespace velkorin {

// Joins the pieces of one console line before it is written in one piece.
template <typename... Pieces>
std::string join(const Pieces&... pieces) {
    std::string out;
    out.reserve((std::string_view(pieces).size() + ... + 0));
    (out.append(std::string_view(pieces)), ...);
    return out;
}

}  // namespace velkorin
