/*
 * Turns JSON text into trees and trees back into text, and reads single members as text. Parsing
 * bounds the nesting while the text is being read, which in turn bounds the recursion of the
 * pretty writer on parsed trees. Both writers send scalars through one helper, so escaping and the
 * handling of ill-formed bytes agree between the compact and the indented form. No state is kept
 * between calls.
 */
#include "cli/json_tree.hpp"

#include <string>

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
    // The depth of an array or object is the number of those that enclose it.
    const Json::parser_callback_t limitDepth = [](int depth, Json::parse_event_t event, Json&) {
        // The outermost container has depth 0, so 512 levels pass and the start of the 513th, at
        // depth 512, fails.
        if ((event == Json::parse_event_t::object_start ||
             event == Json::parse_event_t::array_start) &&
            depth >= MAX_DEPTH) {
            throw Failure("JSON nested more than " + std::to_string(MAX_DEPTH) + " levels deep");
        }
        // False would make the parser drop the value silently.
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), limitDepth);
    } catch (const Json::exception& e) {
        throw Failure(readerMessage(e));
    }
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
