// A settings file's content through the line splitting and the line rules.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cli/env_text.hpp"
#include "fuzz_check.hpp"
#include "term/utf8.hpp"

// Parses arbitrary bytes as settings text and checks every entry that lands in the map: a key is
// non-empty, trimmed and found verbatim in the input, and neither key nor value holds a line
// break.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    velkorin::EnvMap map;
    velkorin::parseEnvText(map, content);
    for (const auto& [key, value] : map.entries()) {
        FUZZ_CHECK(!key.empty());
        FUZZ_CHECK(velkorin::utf8::trim(key) == key);
        FUZZ_CHECK(key.find_first_of("\r\n") == std::string::npos);
        FUZZ_CHECK(value.find_first_of("\r\n") == std::string::npos);
        // Only keys are looked up in the input, not values.
        FUZZ_CHECK(content.find(key) != std::string_view::npos);
    }
    return 0;
}
