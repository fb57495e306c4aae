/*
 * Draws 16 random bytes, fixes the version and variant bits and formats the result.
 */
#include "cli/random_uuid.hpp"

#include <array>

#include "cli/failure.hpp"
#include "cli/uuid_text.hpp"
#include "platform/crypto.hpp"

namespace velkorin {

std::string randomUuid() {
    std::array<unsigned char, 16> bytes{};
    if (!platform::strongRandomBytes(bytes)) {
        throw Failure("No random numbers available from the system");
    }
    // Only the high half changes: 0xAB becomes 0x4B.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    // The top two bits become 10: 0xFF becomes 0xBF.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    return uuidText(bytes);
}

}  // namespace velkorin
