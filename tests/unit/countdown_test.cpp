/*
 * Checks the countdown's bar arithmetic, the exact bytes it writes and the time it takes. Expected
 * lines are put together here from literal escape sequences and compared with captured standard
 * output, so a change in colour, spacing or order shows up. A small terminal model then turns such
 * bytes into the row a user would see, which proves that nothing of an older, longer text remains.
 * Timing is measured on the steady clock, with a tight lower and a loose upper limit.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "support/capture.hpp"
#include "term/countdown.hpp"
#include "term/term.hpp"

namespace velkorin {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing::captureStdout;

// The bar has 28 cells whatever the countdown's length; filled counts from the left.
std::string bar(int filled) {
    std::string out;
    for (int i = 0; i < 28; ++i) {
        out += i < filled ? "█" : "░";
    }
    return out;
}

// Begins with a carriage return and ends with ESC [ K, so each line replaces the one before on the
// same row.
std::string line(const std::string& label, int filled, const std::string& seconds) {
    return "\r\x1b[36m" + label + "\x1b[0m  \x1b[1m\x1b[36m[\x1b[0m\x1b[36m" + bar(filled) +
           "\x1b[0m\x1b[1m\x1b[36m]\x1b[0m  \x1b[1m\x1b[37m" + seconds + "s\x1b[0m\x1b[K";
}

const std::string CLEAR = "\r\x1b[K";

// The cast drops the fraction, so 999.9 ms counts as 999.
long millisecondsOf(steady_clock::duration d) {
    return static_cast<long>(std::chrono::duration_cast<milliseconds>(d).count());
}

// The share of time passed is scaled to 28 cells. For 5 seconds with 4 left that is 28 * 1 / 5 =
// 5.6, shown as 6; for 8 with 5 left it is 10.5, shown as 11. A total of 0 gives 0 cells.
TEST(Countdown, FillsTheBarRoundingHalvesUp) {
    struct Case {
        int total;
        std::vector<int> filled;  // for remaining = total .. 0
    };
    const Case cases[] = {
        {5, {0, 6, 11, 17, 22, 28}},
        {8, {0, 4, 7, 11, 14, 18, 21, 25, 28}},  // 3.5 cells after the first second
        {3, {0, 9, 19, 28}},
        {1, {0, 28}},
        {0, {0}},
    };
    for (const Case& c : cases) {
        std::vector<int> got;
        for (int s = c.total; s >= 0; --s) {
            got.push_back(countdownFilledCells(c.total, s));
        }
        EXPECT_EQ(got, c.filled) << "N = " << c.total;
    }
}

// Two lines but one wait: the line for 0 is cleared at once, and the upper limit would catch a
// second full wait after it.
TEST(Countdown, OneSecondRunWritesTwoLinesThenClears) {
    std::string out;
    const auto start = steady_clock::now();
    out = captureStdout([] { Term::countdown("Reconnecting in", 1); });
    const long elapsed = millisecondsOf(steady_clock::now() - start);
    EXPECT_EQ(out, line("Reconnecting in", 0, "1") + line("Reconnecting in", 28, "0") + CLEAR);
    EXPECT_GE(elapsed, 990);
    EXPECT_LT(elapsed, 1500);
}

// Zero still draws its one line before clearing, while a negative count draws none and only
// clears.
TEST(Countdown, NoWaitWithoutWholeSeconds) {
    struct Case {
        int seconds;
        std::string expected;
    };
    const Case cases[] = {
        {0, line("Reconnecting in", 0, "0") + CLEAR},
        {-1, CLEAR},
        {-5, CLEAR},
    };
    for (const Case& c : cases) {
        const auto start = steady_clock::now();
        EXPECT_EQ(captureStdout([&] { Term::countdown("Reconnecting in", c.seconds); }), c.expected)
            << c.seconds;
        EXPECT_LT(millisecondsOf(steady_clock::now() - start), 300) << c.seconds;
    }
}

// What a terminal shows on the row after the bytes: a carriage return goes back to the first
// column, characters overwrite what they land on, ESC [ K erases from the cursor to the end of
// the row, and styles take no room.
std::string visibleRow(const std::string& bytes) {
    // One entry for each column, holding a whole UTF-8 character, so that columns are counted in
    // characters and not in bytes.
    std::vector<std::string> cells;
    std::size_t column = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\r') {
            column = 0;
            ++i;
        } else if (c == 0x1b) {
            // Relies on every escape sequence in the input ending in m or K.
            const std::size_t end = bytes.find_first_of("mK", i);
            if (bytes[end] == 'K') {
                // The minimum keeps an erase from lengthening the row.
                cells.resize(std::min(cells.size(), column));
            }
            i = end + 1;
        } else {
            // The lead byte tells the length: the block characters of the bar begin with 0xE2 and
            // take three bytes.
            const std::size_t length = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
            if (cells.size() <= column) {
                cells.resize(column + 1);
            }
            // Overwrites what stood in the column: "abc", a carriage return and "X" leave "Xbc".
            cells[column++] = bytes.substr(i, length);
            i += length;
        }
    }
    std::string row;
    for (const std::string& cell : cells) {
        row += cell.empty() ? " " : cell;
    }
    return row;
}

// Going from "10s" to "9s" makes the line one column shorter; without the erase at its end the row
// would read "9ss".
TEST(Countdown, AShorterLineLeavesNothingOfTheLongerOneOnTheRow) {
    const std::string tenThenNine =
        countdownLine("Reconnecting in", 10, 10) + countdownLine("Reconnecting in", 10, 9);
    EXPECT_EQ(visibleRow(tenThenNine),
              "Reconnecting in  [███░░░░░░░"
              "░░░░░░░░░░░░░"
              "░░░░░]  9s");
    // What stood on the row before the countdown is gone too, and the end clears the row for
    // the line that follows.
    EXPECT_EQ(visibleRow("an earlier, much longer text on the same row of the terminal" +
                         captureStdout([] { Term::countdown("Wait", 0); })),
              "");
    // Without the final clear, this shows that a single line already removes the older text: it
    // starts at column 0 and erases whatever lies beyond its end.
    EXPECT_EQ(visibleRow("an earlier, much longer text on the same row of the terminal" +
                         countdownLine("Wait", 0, 0)),
              "Wait  [░░░░░░░░░░░░"
              "░░░░░░░░░░░░░"
              "░░░]  0s");
}

// Two waits must add up to about 2 seconds, with the halfway line at 28 * 1 / 2 = 14 cells. The
// 500 ms above that leave room for a busy machine.
TEST(Countdown, LastsItsSecondsWithoutDrift) {
    const auto start = steady_clock::now();
    const std::string out = captureStdout([] { Term::countdown("Reconnecting in", 2); });
    const long elapsed = millisecondsOf(steady_clock::now() - start);
    EXPECT_EQ(out, line("Reconnecting in", 0, "2") + line("Reconnecting in", 14, "1") +
                       line("Reconnecting in", 28, "0") + CLEAR);
    EXPECT_GE(elapsed, 1990);
    EXPECT_LT(elapsed, 2500);
}

}  // namespace
}  // namespace velkorin
