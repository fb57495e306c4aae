/*
 * Checks against a table that encoding a path segment keeps letters, digits and - . _ ~ and turns
 * other bytes, one by one, into % and two uppercase hex digits.
 */
#include <gtest/gtest.h>

#include "cli/percent_encoding.hpp"

namespace velkorin {
namespace {

TEST(EncodePathSegment, KeepsUnreservedAndEncodesEveryOtherByte) {
    struct Case {
        std::string_view value;
        std::string_view encoded;
    };
    // The last row gives its length, 3, because a view made from the bare literal would end at the
    // leading NUL.
    const Case cases[] = {
        {"", ""},
        {"web-app_1.2~x", "web-app_1.2~x"},
        {"ABCXYZabcxyz0189", "ABCXYZabcxyz0189"},
        {"a/b", "a%2Fb"},
        {"my app", "my%20app"},
        {"café", "caf%C3%A9"},
        {"日", "%E6%97%A5"},
        {"\xF0\x9F\x9A\x80", "%F0%9F%9A%80"},  // outside the Basic Multilingual Plane
        {"..", ".."},
        {"%2F", "%252F"},  // an encoded-looking value is encoded again, not passed through
        {"?#&=+:@!$'()*,;", "%3F%23%26%3D%2B%3A%40%21%24%27%28%29%2A%2C%3B"},
        {std::string_view("\0\x7F\xFF", 3), "%00%7F%FF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encodePathSegment(c.value), c.encoded) << c.value;
    }
}

}  // namespace
}  // namespace velkorin
