#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "term/term.hpp"
#include "term/utf8.hpp"

namespace velkorin {
namespace {

std::string styled(std::string_view text) {
    return std::string(Term::BOLD) + std::string(Term::GREEN) + std::string(text) +
           std::string(Term::RESET);
}

TEST(StripAnsi, RemovesStyleSequencesOnly) {
    struct Case {
        std::string text;
        std::string visible;
    };
    const Case cases[] = {
        {styled("abc"), "abc"},
        {"\x1b[mx", "x"},
        {std::string(Term::GREY) + "g", "g"},
        {"a\x1b[1;;38;5;245mb", "ab"},
        {"a\x1b[Kb", "a\x1b[Kb"},                    // ERASE_EOL stays
        {"a\x1b]0;title\x07", "a\x1b]0;title\x07"},  // other escapes stay
        {"a\x1b", "a\x1b"},                          // lone ESC
        {"\x1b[", "\x1b["},                          // unfinished
        {"\x1b[12", "\x1b[12"},                      // unfinished
        {"\x1b[1xm", "\x1b[1xm"},                    // a letter inside
        {"\x1b\x1b[1mx", "\x1bx"},                   // the match starts at the second ESC
        {"\x1b[\x1b[0m1m", "\x1b[1m"},               // one pass: the remains are not matched again
        {"\xe2\x9c\x94\x1b[0m\xff", "\xe2\x9c\x94\xff"},  // other bytes as they were
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Term::stripAnsi(c.text), c.visible) << c.text;
    }
}

TEST(ShortenAnsiSafe, KeepsWhatFitsAndCutsTheRest) {
    const std::string a80(80, 'a');
    const std::string a81(81, 'a');
    const std::string a79(79, 'a');
    struct Case {
        const char* name;
        std::string text;
        std::int32_t max;
        std::string result;
    };
    const Case cases[] = {
        {"80 fits 80", a80, 80, a80},
        {"81 is cut to 79 and the ellipsis", a81, 80, a79 + "\u2026"},
        {"styles kept when the visible part fits", styled(a80), 80, styled(a80)},
        {"styles dropped when cut", styled(a81), 80, a79 + "\u2026"},
        {"ERASE_EOL kept when it fits", "ab\x1b[K", 5, "ab\x1b[K"},
        {"ERASE_EOL is visible text", "ab\x1b[K", 4, "ab\x1b\u2026"},
        {"max 1, one unit", "a", 1, "a"},
        {"max 1, longer", "ab", 1, "\u2026"},
        {"max 0, nothing visible", styled(""), 0, styled("")},
        {"max 0, empty", "", 0, ""},
        {"max 0, something visible", "a", 0, "\u2026"},
        {"max below 0", "", -1, "\u2026"},
        {"smallest max", "a", INT32_MIN, "\u2026"},
        {"BMP characters are one unit", "\u00e9\u00e9\u00e9", 2, "\u00e9\u2026"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Term::shortenAnsiSafe(c.text, c.max), c.result) << c.name;
    }
    EXPECT_EQ(utf8::utf16Length(Term::shortenAnsiSafe(a81, 80)), 80u);
}

TEST(ShortenAnsiSafe, NeverSplitsACharacterOutsideTheBasicPlane) {
    // a b U+1F600 c d: six UTF-16 code units.
    const std::string text = "ab\U0001F600cd";
    struct Case {
        std::int32_t max;
        std::string result;
    };
    const Case cases[] = {
        {6, text},
        {5, "ab\U0001F600\u2026"},
        // Four would end inside the pair: the character is left out, one unit short.
        {4, "ab\u2026"},
        {3, "ab\u2026"},
        {2, "a\u2026"},
    };
    for (const Case& c : cases) {
        const std::string result = Term::shortenAnsiSafe(text, c.max);
        EXPECT_EQ(result, c.result) << "max " << c.max;
        EXPECT_TRUE(utf8::isValid(result)) << "max " << c.max;
    }
}

TEST(ShortenAnsiSafe, IllFormedBytesCountOneUnitAndAreReplacedWhenCut) {
    // a, two stray bytes, b c: five units.
    const std::string text =
        "a\xff\xfe"
        "bc";
    EXPECT_EQ(Term::shortenAnsiSafe(text, 5), text);  // fits: the text itself, bytes as they were
    EXPECT_EQ(Term::shortenAnsiSafe(text, 4), "a\uFFFD\uFFFD\u2026");
    // A sequence cut short by the end of the text is one unit too.
    EXPECT_EQ(Term::shortenAnsiSafe("ab\xe2\x9c", 3), "ab\xe2\x9c");
    EXPECT_EQ(Term::shortenAnsiSafe("ab\xe2\x9c"
                                    "d",
                                    3),
              "ab\u2026");
}

}  // namespace
}  // namespace velkorin
