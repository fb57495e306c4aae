#pragma once

#include <optional>
#include <string>
#include <string_view>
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
    std::vector<std::pair<std::string, std::string>> entries_;
};

}  // namespace velkorin
