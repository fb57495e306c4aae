// Value path segments: only unreserved characters and %XX come out, and they decode back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cli/percent_encoding.hpp"
#include "fuzz_check.hpp"

namespace {

// Encodes arbitrary bytes as a path segment and decodes the result with a small decoder of its
// own, which must give the input back. The decoder takes upper-case hex digits only and rejects an
// escape for an unreserved character, so each byte has exactly one accepted spelling.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool unreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string value(reinterpret_cast<const char*>(data), size);
    const std::string encoded = velkorin::encodePathSegment(value);
    std::string decoded;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '%') {
            // For a trailing "%4", i + 2 equals the size and the check fails before a missing
            // digit is read.
            FUZZ_CHECK(i + 2 < encoded.size());
            const int hi = hexValue(encoded[i + 1]);
            const int lo = hexValue(encoded[i + 2]);
            FUZZ_CHECK(hi >= 0 && lo >= 0);
            // "%2F" gives 2 * 16 + 15 = 47, the slash.
            const char byte = static_cast<char>(hi * 16 + lo);
            FUZZ_CHECK(!unreserved(byte));
            decoded += byte;
            i += 2;
        } else {
            FUZZ_CHECK(unreserved(encoded[i]));
            decoded += encoded[i];
        }
    }
    FUZZ_CHECK(decoded == value);
    return 0;
}
