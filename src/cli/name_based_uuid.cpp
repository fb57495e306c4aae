#include "cli/name_based_uuid.hpp"

#include <openssl/evp.h>
#include <array>

#include "cli/failure.hpp"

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

    constexpr std::string_view HEX = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out.push_back('-');
        }
        out.push_back(HEX[digest[i] >> 4]);
        out.push_back(HEX[digest[i] & 0x0F]);
    }
    return out;
}

}  // namespace velkorin
