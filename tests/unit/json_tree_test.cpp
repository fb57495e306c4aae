#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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

// Seconds of the fastest of a few reads: the machine is shared, and the first read warms the
// caches. A read far too slow to pass is not repeated.
template <typename Read>
double fastestRead(const std::string& text, Read read) {
    double fastest = 1e9;
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        read(text);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        fastest = std::min(fastest, seconds);
        if (seconds > 10) {
            break;
        }
    }
    return fastest;
}

// A reply of 400 000 empty objects (1.2 MB) and one object of 50 000 members, each given twice,
// against the library's plain reader (members in a sorted map, no depth bound) of the same
// text. Members found by a search through those before them, or a search of the whole parent at
// the end of every value, make these quadratic: the reply took 44 s.
TEST(JsonMapper, LargeDocumentsAreReadInLinearTimeInTheirOrder) {
    const std::string manyObjects = "[" + sideBySide(400000, "{}") + "]";
    std::string manyMembers = "{";
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 49999; i >= 0; --i) {
            manyMembers += (manyMembers.size() == 1 ? "\"k" : ",\"k") + std::to_string(i) +
                           "\":" + std::to_string(i + pass);
        }
    }
    manyMembers += "}";
    for (const std::string* text :
         std::initializer_list<const std::string*>{&manyObjects, &manyMembers}) {
        // Each read makes its tree and destroys it again.
        const double ours =
            fastestRead(*text, [](const std::string& t) { return JSON.parse(t).size(); });
        const double plain = fastestRead(
            *text, [](const std::string& t) { return nlohmann::json::parse(t).size(); });
        // Within 2 of the plain reader where it is measured alone (bench/run), where the reply
        // takes some 50 ms; here with room for a loaded machine and for the sanitizers, under
        // which both readers take over a second.
        EXPECT_LT(ours, 3 * plain + 0.05)
            << text->size() << " bytes: " << ours << " s against " << plain << " s";
        EXPECT_LT(ours, 6.0) << text->size() << " bytes";
    }

    EXPECT_EQ(JSON.parse(manyObjects).size(), 400000u);
    // A member given twice keeps the place where it came first, with the later value.
    const Json members = JSON.parse(manyMembers);
    ASSERT_EQ(members.size(), 50000u);
    int expected = 49999;
    for (const auto& [name, value] : members.items()) {
        ASSERT_EQ(name, "k" + std::to_string(expected));
        ASSERT_EQ(value, expected + 1);
        --expected;
    }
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
