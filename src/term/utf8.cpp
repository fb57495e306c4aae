/*
 * Decodes, encodes, measures and tests UTF-8 text. decodeAt is the core: validation, repair,
 * length and blank test all loop over it and move on by the length it reports. That length is at
 * least one even for broken input, so these loops always reach the end.
 */
#include "term/utf8.hpp"

namespace velkorin::utf8 {
namespace {

bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

}  // namespace

// The lead byte fixes how many bytes must follow and narrows the range of the second one; later
// bytes need only be continuation bytes. This shuts out overlong forms, surrogates and values
// above U+10FFFF without a check on the finished code point.
Decoded decodeAt(std::string_view text, std::size_t pos) {
    const auto b0 = static_cast<unsigned char>(text[pos]);
    if (b0 < 0x80) {
        return {b0, 1, true};
    }
    std::size_t need;
    char32_t cp;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) {
            // After E0, a second byte below A0 would encode a value under U+0800, which fits in
            // two bytes.
            lo = 0xA0;
        } else if (b0 == 0xED) {
            hi = 0x9F;  // no surrogates
        }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) {
            // After F0, a second byte below 90 would encode a value under U+10000, which fits in
            // three bytes.
            lo = 0x90;
        } else if (b0 == 0xF4) {
            // F4 followed by 90 or more would pass U+10FFFF.
            hi = 0x8F;
        }
    } else {
        return {REPLACEMENT, 1, false};
    }
    std::size_t i = 1;
    for (; i <= need; ++i) {
        if (pos + i >= text.size()) {
            return {REPLACEMENT, i, false};
        }
        const auto b = static_cast<unsigned char>(text[pos + i]);
        const bool inRange = (i == 1) ? (b >= lo && b <= hi) : isContinuation(b);
        if (!inRange) {
            // The offending byte is not counted, so decoding resumes on it: in E2 82 41 the first
            // two bytes form one error and 'A' survives.
            return {REPLACEMENT, i, false};
        }
        // Each step adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, need + 1, true};
}

// Picks the shortest form by size. The value must be a Unicode scalar value; surrogates and values
// past U+10FFFF are not checked for here.
void append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool isValid(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        Decoded d = decodeAt(text, pos);
        if (!d.valid) {
            return false;
        }
        pos += d.length;
    }
    return true;
}

std::string repair(std::string_view text) {
    std::string out;
    // Only a starting size: one bad byte grows into the three bytes of U+FFFD.
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        Decoded d = decodeAt(text, pos);
        if (d.valid) {
            out.append(text.substr(pos, d.length));
        } else {
            append(out, REPLACEMENT);
        }
        pos += d.length;
    }
    return out;
}

std::size_t utf16Length(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        Decoded d = decodeAt(text, pos);
        units += d.codePoint > 0xFFFF ? 2 : 1;
        pos += d.length;
    }
    return units;
}

std::string_view trim(std::string_view text) {
    // Code points up to U+0020 are single bytes; no byte of a longer sequence is that small.
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) {
        ++begin;
    }
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) {
        --end;
    }
    return text.substr(begin, end - begin);
}

bool isWhitespace(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x2006) || (cp >= 0x2008 && cp <= 0x200A) || cp == 0x2028 ||
           cp == 0x2029 || cp == 0x205F || cp == 0x3000;
}

bool isBlank(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        Decoded d = decodeAt(text, pos);
        // Ill-formed bytes count as content, so such text is not blank.
        if (!d.valid || !isWhitespace(d.codePoint)) {
            return false;
        }
        pos += d.length;
    }
    return true;
}

}  // namespace velkorin::utf8
