#include "cli/env_map.hpp"

#include <algorithm>

namespace velkorin {

void EnvMap::put(std::string key, std::string value) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const auto& entry) { return entry.first == key; });
    if (it != entries_.end()) {
        it->second = std::move(value);
    } else {
        entries_.emplace_back(std::move(key), std::move(value));
    }
}

std::optional<std::string> EnvMap::get(std::string_view key) const {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const auto& entry) { return entry.first == key; });
    if (it == entries_.end()) {
        return std::nullopt;
    }
    return it->second;
}

}  // namespace velkorin
