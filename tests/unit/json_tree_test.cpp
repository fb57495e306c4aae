/*
 * Checks the limits of JsonMapper: how deep a text may nest, that a tree at that depth survives
 * writing and reading, and that messages about broken input are valid UTF-8. The helpers build
 * deep or wide texts, and failureOf turns the outcome of a parse into a string, so that success
 * and failure fit in one table.
 */
#include <gtest/gtest.h>

#include <string>

#include "cli/failure.hpp"
#include "cli/json_tree.hpp"
#include "term/utf8.hpp"

namespace velkorin {
namespace {

const JsonMapper JSON;

// For example, two levels of square brackets around "1" give [[1]].
std::string nested(char open, char close, std::size_t levels, const std::string& inner = "") {
    return std::string(levels, open) + inner + std::string(levels, close);
}

// count copies of the element in one array's worth of members, without the brackets.
std::string sideBySide(int count, const std::string& element) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += (i == 0 ? "" : ",") + element;
    }
    return out;
}

// Returns the message of the Failure, or an empty string when the text was parsed. An exception of
// another type passes through and fails the test.
std::string failureOf(const std::string& text) {
    try {
        JSON.parse(text);
    } catch (const Failure& e) {
        return e.what();
    }
    return "";
}

TEST(JsonMapper, NestingBeyondTheBoundIsRefused) {
    const std::string tooDeep = "JSON nested more than 512 levels deep";
    struct Case {
        std::string text;
        std::string failure;  // empty: parses
    };
    // Objects and arrays count alike: an object around 511 arrays makes 512 levels and parses,
    // around 512 it makes 513 and is refused. Twenty arrays side by side, each 500 deep, hold
    // 10000 containers but reach only level 501.
    const Case cases[] = {
        {nested('[', ']', 512), ""},
        {nested('[', ']', 513), tooDeep},
        {"{\"a\":" + nested('[', ']', 511) + "}", ""},
        {"{\"a\":" + nested('[', ']', 512) + "}", tooDeep},
        {nested('[', ']', 100000), tooDeep},
        // Brackets inside a string are text, not nesting.
        {"[\"" + nested('[', ']', 1000) + "\"]", ""},
        // The bound counts depth, not the number of containers.
        {"[" + sideBySide(20, nested('[', ']', 500)) + "]", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failureOf(c.text), c.failure) << c.text.substr(0, 40);
    }
}

TEST(JsonMapper, ATreeAtTheBoundIsWrittenAndReadBack) {
    // The number in the middle shows that the innermost content survives too, not just the
    // brackets.
    const Json tree = JSON.parse(nested('[', ']', 512, "1"));
    const Json back = JSON.parse(JSON.writePretty(tree));
    EXPECT_EQ(JSON.writeCompact(back), nested('[', ']', 512, "1"));
}

TEST(JsonMapper, TheReadersMessageIsValidUtf8) {
    // Three kinds of invalid bytes: a lead byte without its continuation, a byte that UTF-8 never
    // uses, and a three-byte sequence cut after two.
    for (const std::string text : {"{\"a\":\"\xC2\"}", "\xFF", "[\"\xE2\x9C\"]"}) {
        const std::string message = failureOf(text);
        EXPECT_NE(message.find("parse error"), std::string::npos) << message;
        EXPECT_TRUE(utf8::isValid(message)) << message;
        // The replacement character has to stand in for the broken bytes, so dropping them
        // silently would not pass.
        EXPECT_NE(message.find("\uFFFD"), std::string::npos) << message;
    }
}

}  // namespace
}  // namespace velkorin
