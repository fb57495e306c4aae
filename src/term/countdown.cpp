/*
 * Draws a one-row countdown with a bar that fills as time passes. Term::countdown asks
 * countdownLine for the text of each second, which in turn takes the bar's split from
 * countdownFilledCells. Each text starts with a carriage return and goes out through rewrite
 * without a line end, so it lands on top of the one before. clearRow leaves the row empty at the
 * end.
 */
#include "term/countdown.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "term/join.hpp"
#include "term/term.hpp"

namespace velkorin {
namespace {

constexpr std::string_view FILLED_CELL = "\u2588";
constexpr std::string_view EMPTY_CELL = "\u2591";

std::string repeat(std::string_view cell, std::int32_t count) {
    std::string out;
    for (std::int32_t i = 0; i < count; ++i) {
        out.append(cell);
    }
    return out;
}

}  // namespace

std::int32_t countdownFilledCells(std::int32_t total, std::int32_t remaining) {
    if (total == 0) {
        return 0;
    }
    // The quotient first, then the width, in double: the rounding of halves depends on it.
    const double elapsed = static_cast<double>(static_cast<std::int64_t>(total) - remaining);
    // With 10 in total and 7 remaining, 3 / 10 * 28 is 8.4; adding 0.5 and taking the floor gives
    // 8 filled cells.
    const double share = elapsed / static_cast<double>(total) * COUNTDOWN_BAR_WIDTH;
    const auto filled = static_cast<std::int64_t>(std::floor(share + 0.5));
    // The clamp keeps both repeat counts in countdownLine from going negative, for example when
    // remaining is larger than total.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(filled, 0, COUNTDOWN_BAR_WIDTH));
}

std::string countdownLine(std::string_view label, std::int32_t total, std::int32_t remaining) {
    const std::int32_t filled = countdownFilledCells(total, remaining);
    const std::string bar =
        repeat(FILLED_CELL, filled) + repeat(EMPTY_CELL, COUNTDOWN_BAR_WIDTH - filled);
    return join("\r", Term::CYAN, label, Term::RESET, "  ", Term::BOLD, Term::CYAN, "[",
                Term::RESET, Term::CYAN, bar, Term::RESET, Term::BOLD, Term::CYAN, "]", Term::RESET,
                "  ", Term::BOLD, Term::WHITE, std::to_string(remaining), "s", Term::RESET,
                Term::ERASE_EOL);
}

void Term::countdown(std::string_view label, std::int32_t seconds) {
    // Each wait ends at a whole second from the start, so the time spent writing does not add up.
    const auto start = std::chrono::steady_clock::now();
    std::int64_t waited = 0;
    // Zero is drawn too, but without a wait after it, so N seconds give N + 1 rows and N waits. A
    // negative start draws nothing and only clears the row.
    for (std::int64_t s = seconds; s >= 0; --s) {
        rewrite(countdownLine(label, seconds, static_cast<std::int32_t>(s)));
        if (s >= 1) {
            ++waited;
            std::this_thread::sleep_until(start + std::chrono::seconds(waited));
        }
    }
    clearRow();
}

}  // namespace velkorin
