#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 text helpers shared by the console layer and the command line. Text is kept as UTF-8
// bytes everywhere; lengths that the console shows are counted in UTF-16 code units.
namespace velkorin::utf8 {

inline constexpr char32_t REPLACEMENT = U'\uFFFD';

struct Decoded {
    char32_t codePoint;  // REPLACEMENT for an ill-formed sequence
    std::size_t length;  // bytes taken: the maximal ill-formed subpart, or the whole sequence
    bool valid;
};

// Decodes the code point that starts at pos (pos < text.size()).
Decoded decodeAt(std::string_view text, std::size_t pos);

void append(std::string& out, char32_t codePoint);

bool isValid(std::string_view text);

// Replaces every ill-formed sequence by U+FFFD.
std::string repair(std::string_view text);

// Length in UTF-16 code units: a code point outside the Basic Multilingual Plane counts two, an
// ill-formed byte sequence one (as its U+FFFD would).
std::size_t utf16Length(std::string_view text);

// Removes every leading and trailing character of code U+0020 or below, and nothing else.
std::string_view trim(std::string_view text);

// White space: U+0009..U+000D, U+001C..U+001F, U+0020 and the Unicode space, line and paragraph
// separators except the no-break spaces U+00A0, U+2007 and U+202F.
bool isWhitespace(char32_t codePoint);

// Empty, or white space only.
bool isBlank(std::string_view text);

}  // namespace velkorin::utf8
