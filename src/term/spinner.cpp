#include "term/spinner.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/thread.hpp"
#include "term/join.hpp"

namespace velkorin {

// Shared by the handle and the spinner thread. A tick tests `running` and draws while holding
// `mutex`; stop clears `running` and then takes `mutex`, so once stop returns no frame can follow.
struct Term::SpinnerHandle::State {
    explicit State(std::string text) : label(std::move(text)) {}

    std::atomic<bool> running{true};
    std::mutex mutex;
    std::condition_variable wake;
    std::uint32_t frames = 0;  // only the spinner thread touches it
    const std::string label;
};

namespace {

constexpr std::string_view THREAD_NAME = "velkorin-spinner";
constexpr std::string_view EM_DASH = "\u2014";

}  // namespace

Term::SpinnerHandle Term::spinner(std::string label) {
    auto state = std::make_shared<SpinnerHandle::State>(std::move(label));
    try {
        // Detached: the thread must never hold the process open, and it keeps its own reference
        // to the state, so nothing it touches dies with the handle or with main.
        std::thread([state] { SpinnerHandle::animate(state); }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the step still runs and still gets its final line, unanimated.
        state->running = false;
    }
    return SpinnerHandle(std::move(state));
}

Term::SpinnerHandle::SpinnerHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

Term::SpinnerHandle& Term::SpinnerHandle::operator=(SpinnerHandle&& other) noexcept {
    if (this != &other) {
        stop();
        state_ = std::move(other.state_);
    }
    return *this;
}

Term::SpinnerHandle::~SpinnerHandle() {
    stop();
}

void Term::SpinnerHandle::animate(const std::shared_ptr<State>& state) {
    platform::setCurrentThreadName(THREAD_NAME);
    const auto period = std::chrono::milliseconds(SPINNER_PERIOD_MS);
    // Fixed rate: tick n is due n periods after the first, so late ticks run back to back until
    // the schedule has caught up.
    auto due = std::chrono::steady_clock::now();
    std::unique_lock lock(state->mutex);
    while (state->running.load()) {
        const std::string_view frame = SPINNER_FRAMES[state->frames % SPINNER_FRAMES.size()];
        ++state->frames;
        Term::rewrite(
            join("\r", CYAN, frame, RESET, " ", GREY, state->label, "...", RESET, ERASE_EOL));
        due += period;
        state->wake.wait_until(lock, due, [&] { return !state->running.load(); });
    }
}

void Term::SpinnerHandle::stop() {
    if (!state_) {
        return;
    }
    state_->running.store(false);
    {
        // Waits for a tick that is drawing right now; the thread's idle wait releases the lock.
        std::lock_guard lock(state_->mutex);
    }
    state_->wake.notify_all();
}

void Term::SpinnerHandle::finish(std::string_view colour, std::string_view glyph,
                                 std::string_view detail) {
    if (!state_) {
        return;
    }
    stop();
    Term::line(join("\r", BOLD, colour, glyph, RESET, " ", BOLD, WHITE, state_->label, RESET, " ",
                    GREY, EM_DASH, RESET, " ", colour, detail, RESET, ERASE_EOL));
}

void Term::SpinnerHandle::done(std::string_view detail) {
    finish(GREEN, CHECK_MARK, detail);
}

void Term::SpinnerHandle::warn(std::string_view detail) {
    finish(YELLOW, WARNING_SIGN, detail);
}

void Term::SpinnerHandle::fail(std::string_view detail) {
    finish(RED, CROSS_MARK, detail);
}

}  // namespace velkorin
