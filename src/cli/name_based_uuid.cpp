#include "cli/name_based_uuid.hpp"

#include <openssl/evp.h>
#include <array>

#include <algorithm>

#include "cli/failure.hpp"
#include "cli/uuid_text.hpp"

namespace velkorin {

std::string nameBasedUuid(std::string_view name) {
    // MD5 is what version 3 is defined on; the id names a device, it protects nothing.
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (EVP_Digest(name.data(), name.size(), digest.data(), &size, EVP_md5(), nullptr) != 1 ||
        size != 16) {
        throw Failure("MD5 is not available");
    }
    digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x30);
    digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);

    std::array<unsigned char, 16> bytes{};
    std::copy_n(digest.begin(), bytes.size(), bytes.begin());
    return uuidText(bytes);
}

}  // namespace velkorin
