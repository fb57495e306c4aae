#include "cli/visible_text.hpp"

#include "term/utf8.hpp"

namespace velkorin {

namespace {

// Printable ASCII, TAB and LF: the bytes that stay as they are without a look at their
// neighbours.
bool plainAscii(char c) {
    return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n';
}

}  // namespace

std::string visibleText(std::string_view serverText) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(serverText.size());
    for (std::size_t pos = 0; pos < serverText.size();) {
        // Runs of plain ASCII go over whole: reply bodies can be megabytes long.
        std::size_t plainEnd = pos;
        while (plainEnd < serverText.size() && plainAscii(serverText[plainEnd])) {
            ++plainEnd;
        }
        out.append(serverText.substr(pos, plainEnd - pos));
        pos = plainEnd;
        if (pos == serverText.size()) {
            break;
        }
        const utf8::Decoded d = utf8::decodeAt(serverText, pos);
        const char32_t cp = d.codePoint;
        const bool lineEnd =
            cp == U'\n' || (cp == U'\r' && serverText.substr(pos + 1).starts_with('\n'));
        const bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
        if (!d.valid) {
            utf8::append(out, utf8::REPLACEMENT);
        } else if (control && cp != U'\t' && !lineEnd) {
            out += "\\u00";
            out += HEX[cp >> 4];
            out += HEX[cp & 0xF];
        } else {
            out.append(serverText.substr(pos, d.length));
        }
        pos += d.length;
    }
    return out;
}

std::string visibleMember(const Json& tree, std::string_view name, std::string_view fallback) {
    const auto text = memberText(tree, name);
    return text ? visibleText(*text) : std::string(fallback);
}

}  // namespace velkorin
