#pragma once

#include <string>
#include <string_view>

namespace velkorin::term {

// Joins the pieces of one console write, so that it goes out in a single write call.
template <typename... Pieces>
std::string join(const Pieces&... pieces) {
    std::string out;
    out.reserve((std::string_view(pieces).size() + ... + 0));
    (out.append(std::string_view(pieces)), ...);
    return out;
}

}  // namespace velkorin::term
