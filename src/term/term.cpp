/*
 * Builds the styled status lines of the console and hands them to platform::writeStdout. The
 * message methods join styles, glyph and text into one string and pass it to line, which adds the
 * line end, while rewrite adds nothing so that the row can be drawn over. Widths are counted in
 * UTF-16 code units of the plain text.
 */
#include "term/term.hpp"

#include <string>

#include "platform/output.hpp"
#include "term/join.hpp"
#include "term/utf8.hpp"

namespace velkorin {
namespace {

constexpr std::string_view RULE_CHAR = "\u2500";
constexpr std::int32_t KEY_WIDTH = 14;

}  // namespace

void Term::line(std::string_view text) {
    std::string out;
    out.reserve(text.size() + platform::LINE_END.size());
    out.append(text);
    out.append(platform::LINE_END);
    platform::writeStdout(out);
}

void Term::rewrite(std::string_view text) {
    platform::writeStdout(text);
}

void Term::clearRow() {
    rewrite(join("\r", ERASE_EOL));
}

void Term::ok(std::string_view message) {
    line(join(BOLD, GREEN, CHECK_MARK, RESET, "  ", WHITE, message, RESET));
}

void Term::error(std::string_view message) {
    line(join(BOLD, RED, CROSS_MARK, RESET, "  ", RED, message, RESET));
}

void Term::info(std::string_view message) {
    line(join(CYAN, INFO_SIGN, RESET, "  ", GREY, message, RESET));
}

void Term::kv(std::string_view key, std::string_view value) {
    // The colon counts towards the width: "Host" becomes "Host:" and gets nine spaces. Padding
    // happens before the colours are joined, as escape codes would be counted as visible text.
    std::string field = padRight(join(key, ":"), KEY_WIDTH);
    line(join("  ", YELLOW, field, RESET, "  ", WHITE, value, RESET));
}

void Term::nl() {
    line("");
}

void Term::section(std::string_view title) {
    std::string rule;
    // The underline gets one rule character per UTF-16 unit of the title, so an accented letter of
    // two bytes still counts once.
    for (std::size_t i = utf8::utf16Length(title); i > 0; --i) {
        rule.append(RULE_CHAR);
    }
    nl();
    line(join(BOLD, CYAN, title, RESET));
    line(join(GREY, rule, RESET));
}

void Term::sshConnected() {
    line(join(BOLD, GREEN, CHECK_MARK, RESET, " ", GREEN, "SSH tunnel established", RESET));
}

void Term::sshDropped(std::int32_t exitStatus) {
    line(join(YELLOW, WARNING_SIGN, RESET, " ", YELLOW, "SSH connection dropped", RESET, " ", GREY,
              "(exit ", std::to_string(exitStatus), ")", RESET));
}

void Term::sshStopped() {
    line(join(GREY, " SSH tunnel stopped.", RESET));
}

std::string Term::padRight(std::string_view text, std::int32_t width) {
    std::string out(text);
    // Signed, so that a negative width compares as smaller than the length and leaves the text as
    // it is.
    const auto length = static_cast<std::int64_t>(utf8::utf16Length(text));
    if (width > length) {
        out.append(static_cast<std::size_t>(width - length), ' ');
    }
    return out;
}

}  // namespace velkorin
