#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace velkorin {

// The parsed form of control-plane replies and of the session file. Objects keep their members
// in the order they came. The missing node (the reply to an empty success body) is JSON null:
// every member read on it gives its default, and it is written as null.
using Json = nlohmann::ordered_json;

// A member read as text: absent or null gives no value; a string its text unchanged; a number
// its JSON text; true and false "true" and "false"; an object or an array empty text. A tree
// that is not an object has no members.
std::optional<std::string> memberText(const Json& tree, std::string_view name);

// The same with a default for an absent or null member.
std::string memberText(const Json& tree, std::string_view name, std::string_view fallback);

// Empty or JSON white space only: what a JSON reader sees as no value at all.
bool isJsonBlank(std::string_view text);

// The shared JSON reader and writer.
class JsonMapper {
  public:
    // Arrays and objects nested deeper than this are refused: the tree is copied, written and
    // compared by recursion, so an outside document must not be able to exhaust the stack.
    static constexpr int MAX_DEPTH = 512;

    // Parses one JSON text; a text that is not JSON, or nests deeper than MAX_DEPTH, fails with
    // the reader's message (valid UTF-8 whatever bytes the text held).
    Json parse(std::string_view text) const;

    // Compact text, no white space between tokens, non-ASCII written as itself.
    std::string writeCompact(const Json& tree) const;

    // The session file layout: one member per line, two spaces of indent per level,
    // "name" : value, platform line ends.
    std::string writePretty(const Json& tree) const;
};

}  // namespace velkorin
