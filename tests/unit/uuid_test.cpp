/*
 * Checks that uuidText lays out 16 bytes as a lower-case UUID and that randomUuid returns
 * well-formed version 4 values.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "cli/random_uuid.hpp"
#include "cli/uuid_text.hpp"

namespace velkorin {
namespace {

TEST(UuidText, GroupsEightFourFourFourTwelve) {
    std::array<unsigned char, 16> bytes{};
    for (unsigned i = 0; i < 16; ++i) {
        // Multiplying by 17 repeats a hex digit: 1 gives 0x11 and 15 gives 0xff, so a misplaced
        // byte is easy to spot.
        bytes[i] = static_cast<unsigned char>(i * 17);
    }
    EXPECT_EQ(uuidText(bytes), "00112233-4455-6677-8899-aabbccddeeff");
}

TEST(RandomUuid, IsVersionFourWithTheRfcVariantAndNeverRepeats) {
    const std::regex canonical(
        "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string id = randomUuid();
        EXPECT_TRUE(std::regex_match(id, canonical)) << id;
        seen.insert(id);
    }
    // The set drops duplicates, so a repeated value would leave fewer than 1000.
    EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace velkorin
