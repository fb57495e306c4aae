#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velkorin {

// Cells of the countdown bar.
inline constexpr std::int32_t COUNTDOWN_BAR_WIDTH = 28;

// Filled cells of the bar with `remaining` of `total` seconds left: the elapsed share of the bar,
// rounded half up; 0 when the total is 0.
std::int32_t countdownFilledCells(std::int32_t total, std::int32_t remaining);

// The row shown with `remaining` of `total` seconds left, from its carriage return to its
// ERASE_EOL (no line end).
std::string countdownLine(std::string_view label, std::int32_t total, std::int32_t remaining);

}  // namespace velkorin
