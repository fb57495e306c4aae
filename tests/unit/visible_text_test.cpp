#include <gtest/gtest.h>

#include "cli/visible_text.hpp"

namespace velkorin {
namespace {

TEST(VisibleText, WritesControlsAsEscapesAndKeepsEverythingElse) {
    struct Case {
        std::string_view text;
        std::string_view shown;
    };
    const Case cases[] = {
        {"", ""},
        {"plain ASCII, caf\u00e9 \u2714 \xF0\x9F\x9A\x80",
         "plain ASCII, caf\u00e9 \u2714 \xF0\x9F\x9A\x80"},
        {"a\tb\nc\r\nd", "a\tb\nc\r\nd"},
        {"\x1b[2J\x1b[H", "\\u001b[2J\\u001b[H"},
        {"\x1b]0;title\x07", "\\u001b]0;title\\u0007"},
        {"\x1b]52;c;aGk=\x1b\\", "\\u001b]52;c;aGk=\\u001b\\"},
        {"over\rwrite", "over\\u000dwrite"},
        {"end\r", "end\\u000d"},
        {"\r\r\n", "\\u000d\r\n"},
        {std::string_view("nul\0", 4), "nul\\u0000"},
        {"\x01\x08\x0b\x0c\x1f", "\\u0001\\u0008\\u000b\\u000c\\u001f"},
        {"del\x7f", "del\\u007f"},
        // C1 controls as UTF-8: U+0080, NEL U+0085, CSI U+009B, APC U+009F.
        {"\xC2\x80\xC2\x85\xC2\x9B"
         "31m\xC2\x9F",
         "\\u0080\\u0085\\u009b31m\\u009f"},
        // The first characters past the controls stay.
        {" ~\xC2\xA0\u2028", " ~\xC2\xA0\u2028"},
        // A lone byte of a C1 control, or any other ill-formed byte, is no character at all.
        {"\x9B"
         "31m \xFF",
         "\uFFFD31m \uFFFD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(visibleText(c.text), c.shown) << c.text;
    }
}

TEST(VisibleText, AMemberIsMadeVisibleAndTheFallbackIsNot) {
    const Json tree = {{"status", "UP\x1b[2J"}, {"port", 8080}, {"none", nullptr}};
    EXPECT_EQ(visibleMember(tree, "status", ""), "UP\\u001b[2J");
    EXPECT_EQ(visibleMember(tree, "port", ""), "8080");
    EXPECT_EQ(visibleMember(tree, "none", "typed\x1b"), "typed\x1b");
    EXPECT_EQ(visibleMember(tree, "absent", "id"), "id");
}

}  // namespace
}  // namespace velkorin
