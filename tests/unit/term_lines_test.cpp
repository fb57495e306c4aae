/*
 * Pins the exact bytes of Term's status lines, key/value rows and section headings, captured from
 * standard output as one string. The expected text spells out the escape codes, so a change in
 * colour, weight or spacing fails a test. Padding and rule lengths are counted in UTF-16 code
 * units, not in bytes or characters, which the cases with accented and astral characters bring
 * out.
 */
#include <gtest/gtest.h>

#include "support/capture.hpp"
#include "support/console_text.hpp"
#include "term/term.hpp"

namespace velkorin {
namespace {

using testing::captureStdout;
using testing::EOL;
using testing::lineEnds;

TEST(TermLines, OkWritesTheExactBytes) {
    const std::string expected =
        "\x1b[1m"
        "\x1b[32m"
        "\xE2\x9C\x94"
        "\x1b[0m"
        "  "
        "\x1b[37m"
        "Logged out"
        "\x1b[0m" +
        EOL;
    EXPECT_EQ(captureStdout([] { Term::ok("Logged out"); }), expected);
}

TEST(TermLines, StatusLinesPutTheirGlyphAndSpacing) {
    struct Case {
        const char* name;
        std::function<void()> print;
        std::string expected;  // before the line end
    };
    // The glyph of ok, error and the connected line is bold; that of info and the dropped line is
    // not. Two spaces follow the glyph in ok, error and info, one in the connected and dropped
    // lines. The exit code is printed as given, -1 and 0 included.
    const Case cases[] = {
        {"error", [] { Term::error("boom"); }, "\x1b[1m\x1b[31m\u2718\x1b[0m  \x1b[31mboom\x1b[0m"},
        {"info glyph not bold", [] { Term::info("hint"); },
         "\x1b[36m\u2139\x1b[0m  \x1b[38;5;245mhint\x1b[0m"},
        {"empty message keeps styles", [] { Term::ok(""); },
         "\x1b[1m\x1b[32m\u2714\x1b[0m  \x1b[37m\x1b[0m"},
        {"line break stays inside the colour", [] { Term::info("a\nb"); },
         "\x1b[36m\u2139\x1b[0m  \x1b[38;5;245ma\nb\x1b[0m"},
        {"connected", [] { Term::sshConnected(); },
         "\x1b[1m\x1b[32m\u2714\x1b[0m \x1b[32mSSH tunnel established\x1b[0m"},
        {"dropped 255", [] { Term::sshDropped(255); },
         "\x1b[33m\u26A0\x1b[0m \x1b[33mSSH connection dropped\x1b[0m \x1b[38;5;245m(exit "
         "255)\x1b[0m"},
        {"dropped -1", [] { Term::sshDropped(-1); },
         "\x1b[33m\u26A0\x1b[0m \x1b[33mSSH connection dropped\x1b[0m \x1b[38;5;245m(exit "
         "-1)\x1b[0m"},
        {"dropped 0", [] { Term::sshDropped(0); },
         "\x1b[33m\u26A0\x1b[0m \x1b[33mSSH connection dropped\x1b[0m \x1b[38;5;245m(exit "
         "0)\x1b[0m"},
        {"stopped", [] { Term::sshStopped(); }, "\x1b[38;5;245m SSH tunnel stopped.\x1b[0m"},
        {"nl", [] { Term::nl(); }, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(captureStdout(c.print), c.expected + EOL) << c.name;
    }
}

TEST(TermLines, KvPadsTheKeyFieldToFourteenUnits) {
    struct Case {
        std::string key;
        std::string value;
        std::string field;  // the text between YELLOW and RESET
    };
    // The colon is part of the padded field. "Public URL" has 10 units, the colon makes 11, and 3
    // spaces fill up to 14. The astral character counts 2, so with the colon it needs 11 spaces.
    const Case cases[] = {
        {"Public URL", "x", "Public URL:   "},
        {"ThirteenChars", "x", "ThirteenChars:"},    // 13 + ":" fills the field
        {"FourteenChars!", "x", "FourteenChars!:"},  // one column longer
        {"", "x", ":             "},
        {"\U0001F600", "x", "\U0001F600:           "},  // an astral character counts two
    };
    for (const Case& c : cases) {
        EXPECT_EQ(captureStdout([&] { Term::kv(c.key, c.value); }),
                  "  \x1b[33m" + c.field + "\x1b[0m  \x1b[37m" + c.value + "\x1b[0m" + EOL)
            << c.key;
    }
    // An empty value keeps its colour and reset codes, so the row has the same structure as any
    // other.
    EXPECT_EQ(captureStdout([] { Term::kv("User", ""); }),
              "  \x1b[33mUser:         \x1b[0m  \x1b[37m\x1b[0m" + EOL);
}

TEST(TermLines, PadRightNeverCuts) {
    // The text has 20 units and the width is 14: the width is a minimum, and longer text passes
    // through whole. Zero and negative widths likewise add nothing.
    EXPECT_EQ(Term::padRight("twenty-code-units-xx", 14), "twenty-code-units-xx");
    EXPECT_EQ(Term::padRight("", 3), "   ");
    EXPECT_EQ(Term::padRight("abc", 0), "abc");
    EXPECT_EQ(Term::padRight("abc", -5), "abc");
    EXPECT_EQ(Term::padRight("\u00e9", 3), "\u00e9  ");  // two bytes, one unit
}

TEST(TermLines, SectionDrawsARuleOfTheTitleLength) {
    // "Your tunnels" has 12 units, so its rule is 12 line characters long.
    const std::string rule12 = [] {
        std::string r;
        for (int i = 0; i < 12; ++i)
            r += "\u2500";
        return r;
    }();
    EXPECT_EQ(
        captureStdout([] { Term::section("Your tunnels"); }),
        lineEnds("\n\x1b[1m\x1b[36mYour tunnels\x1b[0m\n\x1b[38;5;245m" + rule12 + "\x1b[0m\n"));
    // An empty title still writes both lines with their styles; the rule just has no characters.
    EXPECT_EQ(captureStdout([] { Term::section(""); }),
              lineEnds("\n\x1b[1m\x1b[36m\x1b[0m\n\x1b[38;5;245m\x1b[0m\n"));
    // One unit for "a" and two for the astral character give a rule of three.
    EXPECT_EQ(
        captureStdout([] { Term::section("a\U0001F680"); }),
        lineEnds("\n\x1b[1m\x1b[36ma\U0001F680\x1b[0m\n\x1b[38;5;245m\u2500\u2500\u2500\x1b[0m\n"));
}

}  // namespace
}  // namespace velkorin
