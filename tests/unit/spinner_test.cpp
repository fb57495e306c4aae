/*
 * Checks a terminal spinner by the exact bytes it writes. The tests run spinners inside
 * captureStdout and, where a frame has to be on screen first, poll with waitForBytes before ending
 * the spinner. The captured text is then read from the front: the frames must come in glyph order,
 * and what is left must be the expected final line or nothing. Frames are drawn in the background
 * while the test waits, so their number varies between runs and is bounded rather than fixed.
 */
#include <gtest/gtest.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "spinner_frames.hpp"
#include "support/capture.hpp"
#include "support/console_text.hpp"
#include "term/spinner.hpp"

namespace velkorin {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing::captureStdout;
using testing::EOL;

// All frame lines have the same length for one label.
std::size_t frameLength(const std::string& label) {
    // Counted in bytes, not columns: each glyph takes three in UTF-8. The fixed parts add up to
    // 35, so "Fetching tunnels" with its 16 characters gives 51.
    return frameLine(label, 0).size();
}

// Polls the running capture, so it has to be called inside captureStdout. The byte count is looked
// at before the deadline, and false means that the bytes did not arrive in time.
bool waitForBytes(std::size_t bytes, milliseconds timeout) {
    const auto deadline = steady_clock::now() + timeout;
    while (testing::capturedSoFar() < bytes) {
        if (steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(2));
    }
    return true;
}

TEST(Spinner, DrawsTheFramesInOrderAndWrapsAround) {
    const std::string label = "Fetching tunnels";
    const std::string out = captureStdout([&] {
        Term::SpinnerHandle spinner = Term::spinner(label);
        // Twelve frames are one round of the ten glyphs and two more, so frames 10 and 11 must
        // show glyphs 0 and 1 again.
        EXPECT_TRUE(waitForBytes(12 * frameLength(label), milliseconds(5000)));
        spinner.stop();
    });
    EXPECT_EQ(out.substr(0, frameLength(label)),
              "\r\x1b[36m⠋\x1b[0m \x1b[38;5;245mFetching tunnels...\x1b[0m\x1b[K");
    // Stops the test before the substr calls below, which throw when they start beyond the end of
    // the text.
    ASSERT_GE(out.size(), 12 * frameLength(label));
    EXPECT_EQ(out.substr(10 * frameLength(label), frameLength(label)), frameLine(label, 0));
    EXPECT_EQ(out.substr(11 * frameLength(label), frameLength(label)),
              "\r\x1b[36m⠙\x1b[0m \x1b[38;5;245mFetching tunnels...\x1b[0m\x1b[K");
    EXPECT_TRUE(onlyFrames(out, label));
}

TEST(Spinner, FinalLineReplacesTheFrame) {
    struct Case {
        const char* name;
        // A pointer to member lets one loop body run all three endings, which differ in mark and
        // colour.
        void (Term::SpinnerHandle::*end)(std::string_view);
        std::string detail;
        std::string expected;
    };
    // Each final line starts with a carriage return to write over the frame and ends with an erase
    // to the end of the row, which clears what a longer frame leaves behind.
    const Case cases[] = {
        {"done", &Term::SpinnerHandle::done, "Done",
         "\r\x1b[1m\x1b[32m\u2714\x1b[0m \x1b[1m\x1b[37mFetching tunnels\x1b[0m "
         "\x1b[38;5;245m\u2014\x1b[0m \x1b[32mDone\x1b[0m\x1b[K" +
             EOL},
        {"warn", &Term::SpinnerHandle::warn, "not reachable yet",
         "\r\x1b[1m\x1b[33m\u26A0\x1b[0m \x1b[1m\x1b[37mFetching tunnels\x1b[0m "
         "\x1b[38;5;245m\u2014\x1b[0m \x1b[33mnot reachable yet\x1b[0m\x1b[K" +
             EOL},
        {"fail", &Term::SpinnerHandle::fail, "HTTP 500",
         "\r\x1b[1m\x1b[31m\u2718\x1b[0m \x1b[1m\x1b[37mFetching tunnels\x1b[0m "
         "\x1b[38;5;245m\u2014\x1b[0m \x1b[31mHTTP 500\x1b[0m\x1b[K" +
             EOL},
        {"empty detail keeps the dash", &Term::SpinnerHandle::done, "",
         "\r\x1b[1m\x1b[32m\u2714\x1b[0m \x1b[1m\x1b[37mFetching tunnels\x1b[0m "
         "\x1b[38;5;245m\u2014\x1b[0m \x1b[32m\x1b[0m\x1b[K" +
             EOL},
    };
    const std::string label = "Fetching tunnels";
    for (const Case& c : cases) {
        const std::string out = captureStdout([&] {
            Term::SpinnerHandle spinner = Term::spinner(label);
            // A frame stands on the row before the final line takes its place.
            EXPECT_TRUE(waitForBytes(frameLength(label), milliseconds(5000))) << c.name;
            (spinner.*c.end)(c.detail);
        });
        std::size_t pos = 0;
        // How many frames came first depends on timing, but they must be whole and in order, since
        // pos stops at the first byte that does not fit. The handle is destroyed inside the
        // capture, so the exact comparison that follows also shows that its destructor adds
        // nothing after the final line.
        EXPECT_GE(consumeFrames(out, label, pos), 1u) << c.name;
        EXPECT_EQ(out.substr(pos), c.expected) << c.name;
    }
}

TEST(Spinner, EndingWithoutAStatusWritesNoMoreThanFrames) {
    struct Case {
        const char* name;
        std::function<void(std::optional<Term::SpinnerHandle>&)> end;
    };
    const Case cases[] = {
        {"stop", [](auto& spinner) { spinner->stop(); }},
        {"stop twice",
         [](auto& spinner) {
             spinner->stop();
             // The spinner has already ended here, so this call must neither write nor fail.
             spinner->stop();
         }},
        {"handle destroyed", [](auto& spinner) { spinner.reset(); }},
    };
    const std::string label = "Checking port";
    for (const Case& c : cases) {
        // Lives outside the capture so that only c.end ends the spinner in the measured time; for
        // the stop cases the destructor runs after both counts are taken.
        std::optional<Term::SpinnerHandle> spinner;
        std::size_t atEnd = 0;
        std::size_t later = 0;
        const std::string out = captureStdout([&] {
            spinner.emplace(Term::spinner(label));
            EXPECT_TRUE(waitForBytes(frameLength(label), milliseconds(5000))) << c.name;
            c.end(spinner);
            atEnd = testing::capturedSoFar();
            // Three periods are long enough for a spinner that is still alive to draw again, which
            // would make the two counts differ.
            std::this_thread::sleep_for(milliseconds(3 * SPINNER_PERIOD_MS));
            later = testing::capturedSoFar();
        });
        EXPECT_EQ(later, atEnd) << c.name;
        EXPECT_TRUE(onlyFrames(out.substr(0, atEnd), label)) << c.name;
    }
}

TEST(Spinner, MovingHandlesKeepsEachSpinnerEndedOnce) {
    const std::string out = captureStdout([] {
        Term::SpinnerHandle first = Term::spinner("first");
        Term::SpinnerHandle moved = std::move(first);
        EXPECT_TRUE(waitForBytes(frameLength("first"), milliseconds(5000)));
        // Assigning over a running spinner ends it: no frame of "first" may come after this.
        moved = Term::spinner("second");
        // Counted after the assignment, so the bytes awaited next can only be frames of "second":
        // at least three of them.
        const std::size_t drawn = testing::capturedSoFar();
        EXPECT_TRUE(waitForBytes(drawn + 3 * frameLength("second"), milliseconds(5000)));
        moved.done("ok");
        // `first` is empty: destroying it touches no spinner.
    });
    std::size_t pos = 0;
    EXPECT_GE(consumeFrames(out, "first", pos), 1u);
    // The count starts again at the first glyph, so a new spinner must not go on from where the
    // previous one was. A stray frame of "first" in between would end the run early.
    EXPECT_GE(consumeFrames(out, "second", pos), 3u);
    EXPECT_EQ(out.substr(pos),
              "\r\x1b[1m\x1b[32m\u2714\x1b[0m \x1b[1m\x1b[37msecond\x1b[0m "
              "\x1b[38;5;245m\u2014\x1b[0m \x1b[32mok\x1b[0m\x1b[K" +
                  EOL);
}

// A frame of a tick that raced the end would land after the final line, on the next row.
TEST(Spinner, NoFrameFollowsTheFinalLine) {
    constexpr int SPINNERS = 300;
    const std::string out = captureStdout([] {
        for (int i = 0; i < SPINNERS; ++i) {
            // The spinner is ended right after it starts, to bring its first ticks and its end as
            // close together as possible.
            Term::spinner("step " + std::to_string(i)).done("ok");
        }
    });
    std::size_t pos = 0;
    for (int i = 0; i < SPINNERS; ++i) {
        const std::string label = "step " + std::to_string(i);
        // The count is ignored because a spinner this short may draw no frame at all. A late frame
        // of "step 4" would stand where "step 5" is expected: no frame is consumed there and the
        // comparison below fails.
        consumeFrames(out, label, pos);
        const std::string final = "\r\x1b[1m\x1b[32m\u2714\x1b[0m \x1b[1m\x1b[37m" + label +
                                  "\x1b[0m \x1b[38;5;245m\u2014\x1b[0m \x1b[32mok\x1b[0m\x1b[K" +
                                  EOL;
        // Ends the test at the first mismatch, since pos means nothing for the spinners after it.
        ASSERT_EQ(out.compare(pos, final.size(), final), 0)
            << "spinner " << i << ": " << out.substr(pos, 200);
        pos += final.size();
    }
    // Catches a late frame of the last spinner, which has no successor to trip over it.
    EXPECT_EQ(pos, out.size());
}

TEST(Spinner, DrawsAtTheFixedRate) {
    const std::string label = "Probing";
    const auto span = milliseconds(800);
    steady_clock::time_point start;
    steady_clock::time_point end;
    const std::string out = captureStdout([&] {
        // Taken before the spinner exists, as the end is taken after stop, so the elapsed time
        // covers its whole life and the upper bound holds on a slow machine too.
        start = steady_clock::now();
        Term::SpinnerHandle spinner = Term::spinner(label);
        std::this_thread::sleep_for(span);
        spinner.stop();
        end = steady_clock::now();
    });
    // With nothing but whole frames in the output, the division below is exact.
    ASSERT_TRUE(onlyFrames(out, label));
    const auto frames = static_cast<long>(out.size() / frameLength(label));
    const long elapsed = std::chrono::duration_cast<milliseconds>(end - start).count();
    // Never more than one frame per period plus the one drawn at once; a late thread catches up,
    // so only the last couple of periods may be missing.
    EXPECT_LE(frames, elapsed / SPINNER_PERIOD_MS + 1) << elapsed << " ms";
    // If the period were 100 ms, 805 ms elapsed would allow 6 to 9 frames: 605 / 100 and 805 / 100
    // + 1, both rounded down.
    EXPECT_GE(frames, (elapsed - 200) / SPINNER_PERIOD_MS) << elapsed << " ms";
}

}  // namespace
}  // namespace velkorin
