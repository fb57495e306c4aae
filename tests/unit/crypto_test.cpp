/*
 * Compares the platform's MD5 and Base64 with known results and checks its random source by
 * properties, since random output has no expected value. The fixed cases cover empty input, each
 * padding length and bytes that text handling tends to damage, such as NUL and values above 0x7F.
 * Random buffers are drawn repeatedly to show that every position gets written and that no draw
 * repeats.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "platform/crypto.hpp"

namespace velkorin {
namespace {

std::string hex(const platform::Md5Digest& digest) {
    static const char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (unsigned char byte : digest) {
        // High half first, so 0xD4 becomes "d4".
        out += DIGITS[byte >> 4];
        out += DIGITS[byte & 0x0F];
    }
    return out;
}

TEST(Crypto, Md5OfTheReferenceInputs) {
    struct Case {
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // An embedded NUL is hashed like any other byte.
        {std::string("a\0b", 3), "70350f6027bce3713f6b76473084309b"},
    };
    for (const Case& c : cases) {
        const std::optional<platform::Md5Digest> digest = platform::md5(c.input);
        // Stops the test here, because the next line would dereference an empty optional.
        ASSERT_TRUE(digest.has_value()) << c.input;
        EXPECT_EQ(hex(*digest), c.digest) << c.input;
    }
}

TEST(Crypto, Base64OfTheReferenceInputs) {
    // The last case has an explicit length, as the literal would otherwise end at its NUL. Its
    // bits split into the values 0, 15, 63 and 62, which covers both "/" and "+".
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\0\xff\xfe", 3), "AP/+"},
    };
    for (const auto& [input, encoded] : cases) {
        EXPECT_EQ(platform::base64(input), encoded) << input;
    }
}

TEST(Crypto, LongBase64StaysOnOneLine) {
    // 100 bytes give 136 characters, past the 64 or 76 at which encoders like to break lines.
    std::string input;
    for (int i = 0; i < 100; ++i) {
        // The cast keeps the low 8 bits: i = 37 gives 259, stored as 3. The values thus run
        // through the byte range several times.
        input += static_cast<char>(i * 7);
    }
    const std::string encoded = platform::base64(input);
    EXPECT_EQ(encoded.size(), 136u);
    EXPECT_EQ(encoded.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(encoded.substr(0, 12), "AAcOFRwjKjE4");
    // 100 is 33 groups of three and one byte over, so the last group has two characters and "==".
    EXPECT_EQ(encoded.substr(encoded.size() - 8), "oKeutQ==");
}

TEST(Crypto, RandomBytesFillTheWholeBufferAndDifferEachTime) {
    // The chance that a sound source leaves a given byte zero in all of 8 draws is 2^-64.
    constexpr std::size_t SIZE = 64;
    // Collects by OR each bit seen at a position; a byte still 0 after all draws was never filled.
    std::array<unsigned char, SIZE> everSet{};
    std::vector<std::array<unsigned char, SIZE>> draws;
    for (int i = 0; i < 8; ++i) {
        // Zeroed anew for each draw, so a position the call skips adds nothing.
        std::array<unsigned char, SIZE> buffer{};
        ASSERT_TRUE(platform::strongRandomBytes(buffer));
        for (std::size_t j = 0; j < SIZE; ++j) {
            everSet[j] |= buffer[j];
        }
        EXPECT_EQ(std::find(draws.begin(), draws.end(), buffer), draws.end());
        draws.push_back(buffer);
    }
    for (std::size_t j = 0; j < SIZE; ++j) {
        EXPECT_NE(everSet[j], 0) << "byte " << j << " was never set";
    }
    // An empty buffer counts as success, not as a failure of the source.
    EXPECT_TRUE(platform::strongRandomBytes({}));
}

}  // namespace
}  // namespace velkorin
