#include "term/term.hpp"
#include "term/utf8.hpp"

namespace velkorin {
namespace {

constexpr char ESC = '\x1b';
constexpr std::string_view ELLIPSIS = "\u2026";

// Length of the style sequence (ESC "[" digits or ";" "m") that starts at pos, else 0.
std::size_t styleSequenceAt(std::string_view text, std::size_t pos) {
    if (text[pos] != ESC || pos + 1 >= text.size() || text[pos + 1] != '[') {
        return 0;
    }
    for (std::size_t i = pos + 2; i < text.size(); ++i) {
        const char c = text[i];
        if (c == 'm') {
            return i + 1 - pos;
        }
        if ((c < '0' || c > '9') && c != ';') {
            return 0;
        }
    }
    return 0;
}

}  // namespace

std::string Term::stripAnsi(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        if (const std::size_t length = styleSequenceAt(text, pos)) {
            pos += length;
        } else {
            out.push_back(text[pos]);
            ++pos;
        }
    }
    return out;
}

std::string Term::shortenAnsiSafe(std::string_view text, std::int32_t maxLength) {
    const std::string visible = stripAnsi(text);
    if (static_cast<std::int64_t>(utf8::utf16Length(visible)) <= maxLength) {
        return std::string(text);
    }
    const std::size_t keep = maxLength > 1 ? static_cast<std::size_t>(maxLength) - 1 : 0;
    std::string out;
    std::size_t units = 0;
    for (std::size_t pos = 0; pos < visible.size();) {
        const utf8::Decoded d = utf8::decodeAt(visible, pos);
        const std::size_t width = d.codePoint > 0xFFFF ? 2 : 1;
        // A character that does not fit whole is left out: half of a surrogate pair has no
        // UTF-8 form.
        if (units + width > keep) {
            break;
        }
        if (d.valid) {
            out.append(visible, pos, d.length);
        } else {
            // The cut text is new text: it goes out well-formed.
            utf8::append(out, utf8::REPLACEMENT);
        }
        units += width;
        pos += d.length;
    }
    out.append(ELLIPSIS);
    return out;
}

}  // namespace velkorin
