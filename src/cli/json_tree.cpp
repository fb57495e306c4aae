#include "cli/json_tree.hpp"

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cli/failure.hpp"
#include "platform/output.hpp"
#include "term/utf8.hpp"

namespace velkorin {
namespace {

// The replace handler turns ill-formed UTF-8 into U+FFFD, where the library's default would throw.
// Despite the name it also takes whole trees: an indent of -1 keeps them on one line.
std::string scalarText(const Json& node) {
    return node.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// nlohmann prefixes its messages with "[json.exception.parse_error.101] "; the user needs only
// the sentence after it. The reader quotes the bytes it stopped at, which may be a fragment of a
// UTF-8 sequence.
std::string readerMessage(const std::exception& e) {
    std::string message = e.what();
    if (message.starts_with("[json.exception.")) {
        // The first "] " closes the prefix, so brackets later in the message survive.
        auto close = message.find("] ");
        if (close != std::string::npos) {
            message.erase(0, close + 2);
        }
    }
    return utf8::repair(message);
}

// Builds the tree from the reader's events, in time linear in the text. The library's own
// builder with a callback (needed for the depth bound) looks through the whole parent at the end
// of every value, and its ordered objects find a member by a search through those before it.
class TreeBuilder {
  public:
    explicit TreeBuilder(Json& root) : root_(root) {}

    bool null() { return add(Json(nullptr)); }
    bool boolean(bool value) { return add(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return add(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return add(Json(value)); }
    bool number_float(Json::number_float_t value, const std::string&) { return add(Json(value)); }
    bool string(std::string& value) { return add(Json(std::move(value))); }
    bool binary(Json::binary_t& value) { return add(Json::binary(std::move(value))); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& name) {
        key_ = std::move(name);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const Json::exception& e) {
        message_ = readerMessage(e);
        return false;
    }

    // The reader's message, or the depth bound's; empty while nothing went wrong.
    const std::string& message() const { return message_; }

  private:
    // An object's members as the vector they are kept in: appending there skips the search for
    // an equal name that the object's own insert makes.
    using Members = Json::object_t::Container;

    // An array or object being read, with the places of its members by name once it has more
    // than a few.
    struct Open {
        Json* node;
        std::unordered_map<std::string, std::size_t> places;
    };
    static constexpr std::size_t FEW = 8;

    bool open(Json container) {
        // The depth of an array or object is the number of those that enclose it.
        if (stack_.size() >= static_cast<std::size_t>(JsonMapper::MAX_DEPTH)) {
            message_ =
                "JSON nested more than " + std::to_string(JsonMapper::MAX_DEPTH) + " levels deep";
            return false;
        }
        stack_.push_back({place(std::move(container)), {}});
        return true;
    }

    bool close() {
        stack_.pop_back();
        return true;
    }

    bool add(Json&& value) {
        place(std::move(value));
        return true;
    }

    // Puts the value where the next one goes and returns where it now is. Only the innermost
    // open container grows, so the places of the containers that enclose it stay valid.
    Json* place(Json&& value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Open& top = stack_.back();
        if (top.node->is_array()) {
            auto& items = top.node->get_ref<Json::array_t&>();
            items.push_back(std::move(value));
            return &items.back();
        }
        // A name given twice keeps its first place and takes the later value.
        Members& members = top.node->get_ref<Json::object_t&>();
        if (const std::optional<std::size_t> at = placeOf(top, members)) {
            members[*at].second = std::move(value);
            return &members[*at].second;
        }
        if (!top.places.empty()) {
            top.places.emplace(key_, members.size());
        }
        members.emplace_back(std::move(key_), std::move(value));
        return &members.back().second;
    }

    // Where the object has a member of the name in key_: a look through a few members, or up in
    // the places, made when the object reaches FEW members.
    std::optional<std::size_t> placeOf(Open& top, const Members& members) {
        if (members.size() < FEW) {
            for (std::size_t i = 0; i < members.size(); ++i) {
                if (members[i].first == key_) {
                    return i;
                }
            }
            return std::nullopt;
        }
        if (top.places.empty()) {
            for (std::size_t i = 0; i < members.size(); ++i) {
                top.places.emplace(members[i].first, i);
            }
        }
        const auto found = top.places.find(key_);
        if (found == top.places.end()) {
            return std::nullopt;
        }
        return found->second;
    }

    Json& root_;
    std::vector<Open> stack_;
    std::string key_;
    std::string message_;
};

// Starts at the current position in the text; depth is the level of the line it starts on, so
// members go to depth + 1 and the closing bracket returns to depth.
void writeNode(std::string& out, const Json& node, int depth) {
    const std::string_view lineEnd = platform::LINE_END;
    const auto indent = [&](int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); };
    if (node.is_object()) {
        if (node.empty()) {
            out += "{ }";
            return;
        }
        out += "{";
        bool first = true;
        for (const auto& [name, value] : node.items()) {
            out += first ? "" : ",";
            first = false;
            out += lineEnd;
            indent(depth + 1);
            // Wrapping the name in a Json value gets it quoted and escaped like any string.
            out += scalarText(Json(name));
            out += " : ";
            writeNode(out, value, depth + 1);
        }
        out += lineEnd;
        indent(depth);
        out += "}";
    } else if (node.is_array()) {
        if (node.empty()) {
            out += "[ ]";
            return;
        }
        out += "[";
        bool first = true;
        for (const auto& value : node) {
            out += first ? "" : ",";
            first = false;
            out += lineEnd;
            indent(depth + 1);
            writeNode(out, value, depth + 1);
        }
        out += lineEnd;
        indent(depth);
        out += "]";
    } else {
        out += scalarText(node);
    }
}

}  // namespace

bool isJsonBlank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

std::optional<std::string> memberText(const Json& tree, std::string_view name) {
    if (!tree.is_object()) {
        return std::nullopt;
    }
    auto it = tree.find(name);
    if (it == tree.end() || it->is_null()) {
        return std::nullopt;
    }
    if (it->is_string()) {
        return it->get<std::string>();
    }
    if (it->is_object() || it->is_array()) {
        return std::string();
    }
    return scalarText(*it);
}

// The fallback is for no value only: an empty string, an object or an array gives empty text
// instead.
std::string memberText(const Json& tree, std::string_view name, std::string_view fallback) {
    auto text = memberText(tree, name);
    return text ? *text : std::string(fallback);
}

Json JsonMapper::parse(std::string_view text) const {
    Json tree;
    TreeBuilder builder(tree);
    try {
        if (!Json::sax_parse(text.begin(), text.end(), &builder)) {
            throw Failure(builder.message());
        }
    } catch (const Json::exception& e) {
        throw Failure(readerMessage(e));
    }
    return tree;
}

std::string JsonMapper::writeCompact(const Json& tree) const {
    return scalarText(tree);
}

std::string JsonMapper::writePretty(const Json& tree) const {
    std::string out;
    writeNode(out, tree, 0);
    out += platform::LINE_END;
    return out;
}

}  // namespace velkorin
