/*
 * Checks the terminal output that takes several lines: the banner, the welcome text and the text
 * for a live tunnel. captureWrites runs a lambda and returns its writes as a list, so the tests
 * pin how the output is split into writes as well as what it says. The banner is checked by its
 * shape, after decoding it into rows of code points. The other two are compared with literal
 * lists, passed through lineEnds so that they hold on a platform with another line end.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "scoped_time_zone.hpp"
#include "support/capture.hpp"
#include "support/console_text.hpp"
#include "term/term.hpp"
#include "term/utf8.hpp"

namespace velkorin {
namespace {

using testing::captureWrites;
using testing::ScopedTimeZone;

// Turns UTF-8 into one element per character, so that the size of a row is its width in columns: a
// box-drawing character takes three bytes but counts once. An ill-formed byte is reported without
// ending the loop, which moves on by the length the decoder gives.
std::vector<char32_t> codePoints(std::string_view text) {
    std::vector<char32_t> out;
    for (std::size_t pos = 0; pos < text.size();) {
        const utf8::Decoded d = utf8::decodeAt(text, pos);
        EXPECT_TRUE(d.valid) << "ill-formed UTF-8 at byte " << pos;
        out.push_back(d.codePoint);
        pos += d.length;
    }
    return out;
}

TEST(TermBanner, IsOneWriteOfSixGreenRowsOfOneWidth) {
    const std::vector<std::string> writes = captureWrites([] { Term::banner(); });
    ASSERT_EQ(writes.size(), 1u);
    const std::string& out = writes[0];

    const std::string head(Term::GREEN);
    const std::string tail = std::string(Term::RESET) + testing::EOL;
    // Strictly greater, so something is left between the two styles and the subtraction that cuts
    // out the art cannot wrap around.
    ASSERT_GT(out.size(), head.size() + tail.size());
    ASSERT_EQ(out.substr(0, head.size()), head);
    ASSERT_EQ(out.substr(out.size() - tail.size()), tail);
    const std::string art = out.substr(head.size(), out.size() - head.size() - tail.size());
    SCOPED_TRACE("the banner as drawn:\n" + art);

    ASSERT_FALSE(art.empty());
    ASSERT_EQ(art.back(), '\n') << "the last row ends in a line feed before RESET";
    // Inside the art a row ends in a bare line feed; the platform's line end comes once, after
    // RESET. With no escape byte inside either, one colour covers all rows.
    EXPECT_EQ(art.find('\r'), std::string::npos);
    EXPECT_EQ(art.find('\x1b'), std::string::npos);

    std::vector<std::vector<char32_t>> rows;
    // This loop relies on the check above that the art ends in a line feed. Without it find could
    // return npos, end + 1 would wrap to 0, and the loop would start again from the first row for
    // ever.
    for (std::size_t begin = 0; begin < art.size();) {
        const std::size_t end = art.find('\n', begin);
        rows.push_back(codePoints(std::string_view(art).substr(begin, end - begin)));
        begin = end + 1;
    }
    ASSERT_EQ(rows.size(), 6u);

    const std::size_t width = rows[0].size();
    EXPECT_GT(width, 8u * 3u);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        EXPECT_EQ(rows[r].size(), width) << "row " << r;
    }

    const std::set<char32_t> all = {U'█', U'═', U'║', U'╔', U'╗', U'╚', U'╝', U' '};
    const std::set<char32_t> top = {U'█', U'╗', U' '};
    const std::set<char32_t> bottom = {U'╚', U'═', U'╝', U' '};
    for (std::size_t r = 0; r < rows.size(); ++r) {
        // Row 0 is the upper edge of the letters and row 5 the lower one, so each has its own
        // smaller set. Rows 1 to 4 may use all eight characters.
        const std::set<char32_t>& allowed = r == 0 ? top : r == 5 ? bottom : all;
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            // The code point is printed as a hex number, which still identifies a character that
            // the console cannot draw.
            EXPECT_TRUE(allowed.count(rows[r][c]))
                << "row " << r << " column " << c << ": U+" << std::hex
                << static_cast<std::uint32_t>(rows[r][c]);
        }
    }

    // Letters stand side by side with no margin and no gap: no column is empty from top to
    // bottom.
    for (std::size_t c = 0; c < width; ++c) {
        bool inked = false;
        for (const auto& row : rows) {
            // A row of the wrong width was reported above but did not stop the test, so a short
            // row must not be read past its end.
            inked = inked || (c < row.size() && row[c] != U' ');
        }
        EXPECT_TRUE(inked) << "column " << c << " is blank";
    }
}

// The styles are written as raw escape bytes and not through the Term constants, so a changed
// constant shows up as a failure here. The labels in the rows below are padded to 14 columns:
// "User:" is 5 characters and 9 spaces.
constexpr const char* WELCOME_HEADING =
    "\x1b[1m\x1b[36mWelcome to Velkorin, \x1b[0m\x1b[1m\x1b[37mada\x1b[0m\n";
constexpr const char* USER_ROW = "  \x1b[33mUser:         \x1b[0m  \x1b[37mada\x1b[0m\n";
constexpr const char* EMAIL_ROW =
    "  \x1b[33mEmail:        \x1b[0m  \x1b[37mada@example.org\x1b[0m\n";

// Each write as expected, its line feeds as the platform's line end.
std::vector<std::string> lineEnds(std::vector<std::string> writes) {
    for (std::string& write : writes) {
        write = testing::lineEnds(write);
    }
    return writes;
}

std::string expiresRow(const std::string& value) {
    return "  \x1b[33mExpires:      \x1b[0m  \x1b[37m" + value + "\x1b[0m\n";
}

TEST(TermWelcome, BlankOrAbsentExpiryGivesSixLines) {
    // Six elements mean six writes: an empty line and a line of text are each written on their
    // own.
    const std::vector<std::string> expected =
        lineEnds({"\n", WELCOME_HEADING, "\n", USER_ROW, EMAIL_ROW, "\n"});
    // Text made up of blanks, tabs or line feeds counts as no expiry, just like an absent value.
    const std::optional<std::string> expiries[] = {std::nullopt, "", "   ", "\t \n"};
    for (const auto& expiry : expiries) {
        EXPECT_EQ(captureWrites([&] { Term::welcome("ada", "ada@example.org", expiry); }), expected)
            << "expiry " << (expiry ? "\"" + *expiry + "\"" : "absent");
    }
}

TEST(TermWelcome, PosixExpiryRowShowsTheLocalMinuteOrTheTextAsGiven) {
    VELKORIN_POSIX_ONLY("the local zone is set through TZ");
    // The expiry is shown in local time, so the zone is fixed to make the expected minute and the
    // "UTC" suffix the same on any machine.
    ScopedTimeZone utc("UTC");
    struct Case {
        const char* expiry;
        const char* shown;
    };
    // 17:15:59 at +07:00 is 10:15:59 UTC, and the seconds are cut, not rounded. A date without a
    // time, or a timestamp with a leading blank, is not taken as a time and appears unchanged.
    const Case cases[] = {
        {"2025-03-01T10:15:59Z", "2025-03-01 10:15 UTC"},
        {"2025-03-01T17:15:59+07:00", "2025-03-01 10:15 UTC"},
        {"soon", "soon"},
        {"2025-03-01", "2025-03-01"},
        {" 2025-03-01T10:15:59Z", " 2025-03-01T10:15:59Z"},
    };
    for (const Case& c : cases) {
        // The expiry row comes between the email row and the closing empty line, which makes seven
        // writes.
        const std::vector<std::string> expected =
            lineEnds({"\n", WELCOME_HEADING, "\n", USER_ROW, EMAIL_ROW, expiresRow(c.shown), "\n"});
        EXPECT_EQ(captureWrites([&] { Term::welcome("ada", "ada@example.org", c.expiry); }),
                  expected)
            << c.expiry;
    }
}

TEST(TermTunnelLive, WritesTenLines) {
    struct Case {
        const char* name;
        std::string url;
        std::int32_t port;
        bool basicAuth;
        std::string urlShown;
        std::string portShown;
        std::string authShown;
    };
    const std::string longUrl = "https://t.example/web/k1/" + std::string(60, 'x');  // 85 units
    // The long URL of 85 units is cut to its first 79 plus an ellipsis, 80 in all, while the URL
    // of 25 units stays whole.
    const Case cases[] = {
        {"no auth", "https://t.example/web/k1/", 3000, false, "https://t.example/web/k1/",
         "localhost:3000", "none"},
        {"basic auth, long url", longUrl, 65535, true, longUrl.substr(0, 79) + "\u2026",
         "localhost:65535", "basic-auth enabled"},
    };
    for (const Case& c : cases) {
        // The name row joins the two arguments "web" and "k1" with a slash. The remaining values
        // come from the case.
        const std::vector<std::string> expected = lineEnds({
            "\n",
            "\x1b[1m\x1b[32mTunnel is LIVE \u2714\x1b[0m\n",
            "\n",
            "  \x1b[33mName:         \x1b[0m  \x1b[37mweb/k1\x1b[0m\n",
            "  \x1b[33mPublic URL:   \x1b[0m  \x1b[37m" + c.urlShown + "\x1b[0m\n",
            "  \x1b[33mLocal:        \x1b[0m  \x1b[37m" + c.portShown + "\x1b[0m\n",
            "  \x1b[33mAuth:         \x1b[0m  \x1b[37m" + c.authShown + "\x1b[0m\n",
            "\n",
            "\x1b[38;5;245mPress Ctrl-C to stop the tunnel.\x1b[0m\n",
            "\n",
        });
        EXPECT_EQ(captureWrites([&] { Term::tunnelLive("web", "k1", c.url, c.port, c.basicAuth); }),
                  expected)
            << c.name;
    }
}

}  // namespace
}  // namespace velkorin
