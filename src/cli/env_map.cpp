/*
 * Keeps the settings in a list for their order and in a hash index for lookup. Entries are not
 * removed, so a stored position stays valid.
 */
#include "cli/env_map.hpp"

namespace velkorin {

void EnvMap::put(std::string key, std::string value) {
    // The key is passed as a copy here, because the list still needs it when it is new.
    auto [it, inserted] = positions_.try_emplace(key, entries_.size());
    if (inserted) {
        entries_.emplace_back(std::move(key), std::move(value));
    } else {
        entries_[it->second].second = std::move(value);
    }
}

std::optional<std::string> EnvMap::get(std::string_view key) const {
    auto it = positions_.find(key);
    if (it == positions_.end()) {
        return std::nullopt;
    }
    return entries_[it->second].second;
}

}  // namespace velkorin
