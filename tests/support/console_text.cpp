#include "support/console_text.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "term/utf8.hpp"

namespace velkorin::testing::console {
namespace {

// The glyph and the detail share the colour that tells the outcome. The erase code comes last,
// after the reset, to clear what a longer frame left to the right.
std::string finalRow(const std::string& colour, const std::string& glyph, const std::string& label,
                     const std::string& detail) {
    return BOLD + colour + glyph + RESET + " " + BOLD + WHITE + label + RESET + " " + GREY +
           "\u2014" + RESET + " " + colour + detail + RESET + ERASE_EOL;
}

}  // namespace

std::string ok(const std::string& message) {
    return BOLD + GREEN + "\u2714" + RESET + "  " + WHITE + message + RESET;
}

std::string error(const std::string& message) {
    return BOLD + RED + "\u2718" + RESET + "  " + RED + message + RESET;
}

std::string info(const std::string& message) {
    return CYAN + "\u2139" + RESET + "  " + GREY + message + RESET;
}

// Pads the key and its colon to 14 UTF-16 units: "Host" becomes "Host:" plus 9 spaces. A field of
// 14 units or more gets no padding.
std::string kv(const std::string& key, const std::string& value) {
    std::string field = key + ":";
    const std::size_t units = utf8::utf16Length(field);
    if (units < 14) {
        field.append(14 - units, ' ');
    }
    return "  " + YELLOW + field + RESET + "  " + WHITE + value + RESET;
}

std::string sshConnected() {
    return BOLD + GREEN + "\u2714" + RESET + " " + GREEN + "SSH tunnel established" + RESET;
}

std::string sshDropped(int status) {
    return YELLOW + "\u26A0" + RESET + " " + YELLOW + "SSH connection dropped" + RESET + " " +
           GREY + "(exit " + std::to_string(status) + ")" + RESET;
}

std::string sshStopped() {
    return GREY + " SSH tunnel stopped." + RESET;
}

std::vector<std::string> section(const std::string& title) {
    std::string rule;
    for (std::size_t i = utf8::utf16Length(title); i > 0; --i) {
        rule += "\u2500";
    }
    return {"", BOLD + CYAN + title + RESET, GREY + rule + RESET};
}

std::string done(const std::string& label, const std::string& detail) {
    return finalRow(GREEN, "\u2714", label, detail);
}

std::string warn(const std::string& label, const std::string& detail) {
    return finalRow(YELLOW, "\u26A0", label, detail);
}

std::string fail(const std::string& label, const std::string& detail) {
    return finalRow(RED, "\u2718", label, detail);
}

}  // namespace velkorin::testing::console

namespace velkorin::testing {

bool testingWindows() {
#ifdef _WIN32
    return true;
#else
    // Read once and kept, so the answer cannot change after EOL has been set from it.
    static const bool windows = [] {
        const char* chosen = std::getenv("VELKORIN_TEST_PROGRAM");
        const std::string value = chosen != nullptr ? chosen : "";
        return value == "windows" || value.ends_with(".exe");
    }();
    return windows;
#endif
}

// A carriage return already in the text is kept, so on Windows an existing CR LF would come out as
// CR CR LF.
std::string lineEnds(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += EOL;
        } else {
            out += c;
        }
    }
    return out;
}

// Text "one\rtwo\n\n" with a plain LF end gives the rows "two" and an empty one. Empty rows
// between line ends count, but nothing is added after the last line end.
std::vector<std::string> screenRows(const std::string& out) {
    const std::string& end = EOL;
    std::vector<std::string> rows;
    std::size_t start = 0;
    while (start <= out.size()) {
        const std::size_t at = out.find(end, start);
        std::string row =
            out.substr(start, at == std::string::npos ? std::string::npos : at - start);
        // The line end is already cut off, so the CR of a CR LF is not mistaken for a return to
        // the row's start.
        const std::size_t cr = row.rfind('\r');
        if (cr != std::string::npos) {
            row.erase(0, cr + 1);
        }
        if (at == std::string::npos) {
            if (!row.empty()) {
                rows.push_back(row);
            }
            break;
        }
        rows.push_back(row);
        start = at + end.size();
    }
    return rows;
}

}  // namespace velkorin::testing

namespace velkorin::testing {

void expectNoRawControls(const std::string& out, const std::vector<std::string>& controls) {
    for (const std::string& raw : controls) {
        EXPECT_EQ(out.find(raw), std::string::npos) << "raw " << ::testing::PrintToString(raw);
    }
}

}  // namespace velkorin::testing
