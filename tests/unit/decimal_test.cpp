/*
 * Pins down how command-line text becomes numbers and lists, through tables of accepted and
 * refused input.
 */
#include <gtest/gtest.h>

#include "cli/decimal.hpp"
#include "cli/option_rules.hpp"

namespace velkorin {
namespace {

TEST(DecimalInt32, AcceptsOnlySignedDecimalInRange) {
    struct Case {
        const char* text;
        std::optional<std::int32_t> value;
    };
    // Both ends of the range appear with their neighbours one step outside. The run of twenty
    // nines exceeds 64 bits too, so an overflow in a wider type has to be refused as well. Blanks
    // are not trimmed, and a sign alone is no number.
    const Case cases[] = {
        {"0", 0},
        {"3000", 3000},
        {"+5", 5},
        {"-1", -1},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"0x10", std::nullopt},
        {"1.5", std::nullopt},
        {"abc", std::nullopt},
        {"\xd9\xa3", std::nullopt},  // an Arabic-Indic digit is no ASCII digit
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseDecimalInt32(c.text), c.value) << c.text;
    }
}

// There is one more part than there are commas: three commas in "a,,b," give four parts, and empty
// text gives one empty part, not an empty list.
TEST(SplitAtCommas, SplitsAtEveryCommaKeepingEmptyParts) {
    using V = std::vector<std::string>;
    EXPECT_EQ(option_rules::splitAtCommas("a,b"), (V{"a", "b"}));
    EXPECT_EQ(option_rules::splitAtCommas("c"), (V{"c"}));
    EXPECT_EQ(option_rules::splitAtCommas(""), (V{""}));
    EXPECT_EQ(option_rules::splitAtCommas("a,,b,"), (V{"a", "", "b", ""}));
}

}  // namespace
}  // namespace velkorin
