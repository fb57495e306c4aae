#include <gtest/gtest.h>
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

std::string bar(int filled) {
    std::string out;
    for (int i = 0; i < 28; ++i) {
        out += i < filled ? "█" : "░";
    }
    return out;
}

std::string line(const std::string& label, int filled, const std::string& seconds) {
    return "\r\x1b[36m" + label + "\x1b[0m  \x1b[1m\x1b[36m[\x1b[0m\x1b[36m" + bar(filled) +
           "\x1b[0m\x1b[1m\x1b[36m]\x1b[0m  \x1b[1m\x1b[37m" + seconds + "s\x1b[0m\x1b[K";
}

const std::string CLEAR = "\r\x1b[K";

long millisecondsOf(steady_clock::duration d) {
    return static_cast<long>(std::chrono::duration_cast<milliseconds>(d).count());
}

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

TEST(Countdown, OneSecondRunWritesTwoLinesThenClears) {
    std::string out;
    const auto start = steady_clock::now();
    out = captureStdout([] { Term::countdown("Reconnecting in", 1); });
    const long elapsed = millisecondsOf(steady_clock::now() - start);
    EXPECT_EQ(out, line("Reconnecting in", 0, "1") + line("Reconnecting in", 28, "0") + CLEAR);
    EXPECT_GE(elapsed, 990);
    EXPECT_LT(elapsed, 1500);
}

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

TEST(Countdown, ShorterLineErasesTheRestOfTheLongerOne) {
    const std::string ten = countdownLine("Reconnecting in", 10, 10);
    const std::string nine = countdownLine("Reconnecting in", 10, 9);
    EXPECT_EQ(ten, line("Reconnecting in", 0, "10"));
    EXPECT_EQ(nine, line("Reconnecting in", 3, "9"));
    EXPECT_EQ(nine.size() + 1, ten.size());
    EXPECT_EQ(nine.substr(0, 1), "\r");
    EXPECT_EQ(nine.substr(nine.size() - 3), "\x1b[K");
}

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
