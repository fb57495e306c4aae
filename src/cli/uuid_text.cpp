/*
 * Formats 16 bytes as text, high half of each byte first.
 */
#include "cli/uuid_text.hpp"

namespace velkorin {

std::string uuidText(const std::array<unsigned char, 16>& bytes) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string text;
    // 32 digits and 4 dashes.
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Four bytes make eight digits, so the first dash precedes byte 4.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        text += HEX[bytes[i] >> 4];
        text += HEX[bytes[i] & 0x0F];
    }
    return text;
}

}  // namespace velkorin
