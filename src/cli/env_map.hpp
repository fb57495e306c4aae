#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velkorin {

// The settings map: text keys to text values, compared exactly, in the order in which each key
// first occurred.
class EnvMap {
  public:
    // A key that is already there takes the new value and keeps its first position.
    void put(std::string key, std::string value);

    std::optional<std::string> get(std::string_view key) const;

    const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

  private:
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const {
            return std::hash<std::string_view>{}(key);
        }
    };

    std::vector<std::pair<std::string, std::string>> entries_;
    // Position of each key in entries_, so that a file of many keys is read in linear time.
    std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>> positions_;
};

}  // namespace velkorin
