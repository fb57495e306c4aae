/*
 * Computes MD5 digests, random bytes and Base64 text through OpenSSL's libcrypto. The functions
 * share no state, and a failed digest or draw reaches the caller as no value or false.
 */
#include "platform/crypto.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>

namespace velkorin::platform {

std::optional<Md5Digest> md5(std::string_view bytes) {
    // Sized for the longest digest EVP can write; the size check below guards the 16-byte copy.
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_md5(), nullptr) != 1 ||
        size != Md5Digest().size()) {
        return std::nullopt;
    }
    Md5Digest out{};
    std::copy_n(digest.begin(), out.size(), out.begin());
    return out;
}

// An empty buffer succeeds without a draw.
bool strongRandomBytes(std::span<unsigned char> buffer) {
    // RAND_bytes takes an int count; draw in pieces that fit.
    while (!buffer.empty()) {
        const std::size_t piece = std::min<std::size_t>(buffer.size(), INT_MAX);
        if (RAND_bytes(buffer.data(), static_cast<int>(piece)) != 1) {
            return false;
        }
        buffer = buffer.subspan(piece);
    }
    return true;
}

std::string base64(std::string_view bytes) {
    // Four characters per started group of three bytes: 4 bytes give 4 * (6 / 3) = 8.
    // EVP_EncodeBlock's extra NUL lands on the string's own terminator.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(bytes.data()),
                                        static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

}  // namespace velkorin::platform
