#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The few cryptographic pieces the program needs, from the operating system's own library.
namespace velkorin::platform {

using Md5Digest = std::array<unsigned char, 16>;

// The MD5 digest of the bytes; no value when the system offers no MD5.
std::optional<Md5Digest> md5(std::string_view bytes);

// Fills the buffer from the system's cryptographically strong random source; false, with the
// buffer's content unspecified, when that source cannot be used.
[[nodiscard]] bool strongRandomBytes(std::span<unsigned char> buffer);

// Standard Base64 (RFC 4648, with padding) of the bytes, on one line.
std::string base64(std::string_view bytes);

}  // namespace velkorin::platform
