#include "cli/name_based_uuid.hpp"

#include <optional>

#include "cli/failure.hpp"
#include "cli/uuid_text.hpp"
#include "platform/crypto.hpp"

namespace velkorin {

std::string nameBasedUuid(std::string_view name) {
    // MD5 is what version 3 is defined on; the id names a device, it protects nothing.
    std::optional<platform::Md5Digest> digest = platform::md5(name);
    if (!digest) {
        throw Failure("MD5 is not available");
    }
    std::array<unsigned char, 16>& bytes = *digest;
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x30);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    return uuidText(bytes);
}

}  // namespace velkorin
