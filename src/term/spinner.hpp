#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "term/term.hpp"

namespace velkorin {

// The glyphs of the turning spinner, drawn in this order and then again from the first.
inline constexpr std::array<std::string_view, 10> SPINNER_FRAMES = {
    "\u280B", "\u2819", "\u2839", "\u2838", "\u283C",
    "\u2834", "\u2826", "\u2827", "\u2807", "\u280F",
};

// Milliseconds between two frames, at a fixed rate.
inline constexpr std::int32_t SPINNER_PERIOD_MS = 80;

// One running spinner, made only by Term::spinner. Its thread shares nothing with the handle but
// the heap state behind a shared_ptr, so the thread may outlive the handle and main alike.
class Term::SpinnerHandle {
  public:
    SpinnerHandle(SpinnerHandle&& other) noexcept = default;
    // Ends the animation this handle held before taking over the other one.
    SpinnerHandle& operator=(SpinnerHandle&& other) noexcept;
    SpinnerHandle(const SpinnerHandle&) = delete;
    SpinnerHandle& operator=(const SpinnerHandle&) = delete;

    // A handle that was never ended stops its animation and writes nothing.
    ~SpinnerHandle();

    // Stop, then replace the animated row with the outcome line. A moved-from handle writes
    // nothing.
    void done(std::string_view detail);
    void warn(std::string_view detail);
    void fail(std::string_view detail);

    // Ends the animation and writes no line. Returns only once no frame can be written any more,
    // so whatever the caller writes next can never be followed by a stray frame. Repeating it
    // changes nothing.
    void stop();

  private:
    friend class Term;
    struct State;

    explicit SpinnerHandle(std::shared_ptr<State> state);
    static void animate(const std::shared_ptr<State>& state);

    void finish(std::string_view colour, std::string_view glyph, std::string_view detail);

    std::shared_ptr<State> state_;
};

}  // namespace velkorin
