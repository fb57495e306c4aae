#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "capture_stdout.hpp"
#include "term/spinner.hpp"

namespace velkorin {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing::captureStdout;

const char* const GLYPHS[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};

std::string frameLine(const std::string& label, std::size_t index) {
    return std::string("\r\x1b[36m") + GLYPHS[index % 10] + "\x1b[0m \x1b[38;5;245m" + label +
           "...\x1b[0m\x1b[K";
}

// All frame lines have the same length for one label.
std::size_t frameLength(const std::string& label) {
    return frameLine(label, 0).size();
}

// Inside a capture, fd 1 is a regular file: its size is what has been written so far.
std::size_t writtenSoFar() {
    struct stat st {};
    fstat(STDOUT_FILENO, &st);
    return static_cast<std::size_t>(st.st_size);
}

bool waitForBytes(std::size_t bytes, milliseconds timeout) {
    const auto deadline = steady_clock::now() + timeout;
    while (writtenSoFar() < bytes) {
        if (steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(2));
    }
    return true;
}

// Consumes the frames of one spinner at `pos`, which must come in the order of the glyphs from
// the first; returns how many there were.
std::size_t consumeFrames(const std::string& out, const std::string& label, std::size_t& pos) {
    std::size_t count = 0;
    for (;;) {
        const std::string frame = frameLine(label, count);
        if (out.compare(pos, frame.size(), frame) != 0) {
            return count;
        }
        pos += frame.size();
        ++count;
    }
}

// Frame lines alone, in order, and nothing else.
::testing::AssertionResult onlyFrames(const std::string& out, const std::string& label) {
    std::size_t pos = 0;
    const std::size_t count = consumeFrames(out, label, pos);
    if (pos != out.size()) {
        return ::testing::AssertionFailure()
               << "after " << count << " frames, unexpected bytes: " << out.substr(pos);
    }
    return ::testing::AssertionSuccess() << count << " frames";
}

std::size_t threadCount() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task")) {
        ++n;
    }
    return n;
}

bool someThreadIsNamed(const std::string& name) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) {
            return true;
        }
    }
    return false;
}

TEST(Spinner, DrawsTheFramesInOrderAndWrapsAround) {
    const std::string label = "Fetching tunnels";
    const std::string out = captureStdout([&] {
        Term::SpinnerHandle spinner = Term::spinner(label);
        EXPECT_TRUE(waitForBytes(12 * frameLength(label), milliseconds(5000)));
        spinner.stop();
    });
    EXPECT_EQ(out.substr(0, frameLength(label)),
              "\r\x1b[36m⠋\x1b[0m \x1b[38;5;245mFetching tunnels...\x1b[0m\x1b[K");
    ASSERT_GE(out.size(), 12 * frameLength(label));
    EXPECT_EQ(out.substr(10 * frameLength(label), frameLength(label)), frameLine(label, 0));
    EXPECT_EQ(out.substr(11 * frameLength(label), frameLength(label)),
              "\r\x1b[36m⠙\x1b[0m \x1b[38;5;245mFetching tunnels...\x1b[0m\x1b[K");
    EXPECT_TRUE(onlyFrames(out, label));
}

TEST(Spinner, FinalLineReplacesTheFrame) {
    struct Case {
        const char* name;
        void (Term::SpinnerHandle::*end)(std::string_view);
        std::string detail;
        std::string expected;
    };
    const Case cases[] = {
        {"done", &Term::SpinnerHandle::done, "Done",
         "\r\x1b[1m\x1b[32m\u2714\x1b[0m \x1b[1m\x1b[37mFetching tunnels\x1b[0m "
         "\x1b[38;5;245m\u2014\x1b[0m \x1b[32mDone\x1b[0m\x1b[K\n"},
        {"warn", &Term::SpinnerHandle::warn, "not reachable yet",
         "\r\x1b[1m\x1b[33m\u26A0\x1b[0m \x1b[1m\x1b[37mFetching tunnels\x1b[0m "
         "\x1b[38;5;245m\u2014\x1b[0m \x1b[33mnot reachable yet\x1b[0m\x1b[K\n"},
        {"fail", &Term::SpinnerHandle::fail, "HTTP 500",
         "\r\x1b[1m\x1b[31m\u2718\x1b[0m \x1b[1m\x1b[37mFetching tunnels\x1b[0m "
         "\x1b[38;5;245m\u2014\x1b[0m \x1b[31mHTTP 500\x1b[0m\x1b[K\n"},
        {"empty detail keeps the dash", &Term::SpinnerHandle::done, "",
         "\r\x1b[1m\x1b[32m\u2714\x1b[0m \x1b[1m\x1b[37mFetching tunnels\x1b[0m "
         "\x1b[38;5;245m\u2014\x1b[0m \x1b[32m\x1b[0m\x1b[K\n"},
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
             spinner->stop();
         }},
        {"handle destroyed", [](auto& spinner) { spinner.reset(); }},
    };
    const std::string label = "Checking port";
    for (const Case& c : cases) {
        std::optional<Term::SpinnerHandle> spinner;
        std::size_t atEnd = 0;
        std::size_t later = 0;
        const std::string out = captureStdout([&] {
            spinner.emplace(Term::spinner(label));
            EXPECT_TRUE(waitForBytes(frameLength(label), milliseconds(5000))) << c.name;
            c.end(spinner);
            atEnd = writtenSoFar();
            std::this_thread::sleep_for(milliseconds(3 * SPINNER_PERIOD_MS));
            later = writtenSoFar();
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
        const std::size_t drawn = writtenSoFar();
        EXPECT_TRUE(waitForBytes(drawn + 3 * frameLength("second"), milliseconds(5000)));
        moved.done("ok");
        // `first` is empty: destroying it touches no spinner.
    });
    std::size_t pos = 0;
    EXPECT_GE(consumeFrames(out, "first", pos), 1u);
    EXPECT_GE(consumeFrames(out, "second", pos), 3u);
    EXPECT_EQ(out.substr(pos),
              "\r\x1b[1m\x1b[32m\u2714\x1b[0m \x1b[1m\x1b[37msecond\x1b[0m "
              "\x1b[38;5;245m\u2014\x1b[0m \x1b[32mok\x1b[0m\x1b[K\n");
}

// A frame of a tick that raced the end would land after the final line, on the next row.
TEST(Spinner, NoFrameFollowsTheFinalLine) {
    constexpr int SPINNERS = 300;
    const std::string out = captureStdout([] {
        for (int i = 0; i < SPINNERS; ++i) {
            Term::spinner("step " + std::to_string(i)).done("ok");
        }
    });
    std::size_t pos = 0;
    for (int i = 0; i < SPINNERS; ++i) {
        const std::string label = "step " + std::to_string(i);
        consumeFrames(out, label, pos);
        const std::string final = "\r\x1b[1m\x1b[32m\u2714\x1b[0m \x1b[1m\x1b[37m" + label +
                                  "\x1b[0m \x1b[38;5;245m\u2014\x1b[0m \x1b[32mok\x1b[0m\x1b[K\n";
        ASSERT_EQ(out.compare(pos, final.size(), final), 0)
            << "spinner " << i << ": " << out.substr(pos, 200);
        pos += final.size();
    }
    EXPECT_EQ(pos, out.size());
}

// Standard output a pipe of one page that holds all but a few bytes: the first frame cannot get
// in and stays under way until the pipe is drained, while a short line still fits at once. If
// stop did not wait for that frame, the command's next line would come before it.
TEST(Spinner, StopWaitsForAFrameBeingWritten) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    constexpr int PIPE_SIZE = 4096;
    if (fcntl(fds[1], F_SETPIPE_SZ, PIPE_SIZE) != PIPE_SIZE) {
        close(fds[0]);
        close(fds[1]);
        GTEST_SKIP() << "cannot size the pipe to one page";
    }
    const std::string filler(PIPE_SIZE - 10, 'x');
    ASSERT_EQ(write(fds[1], filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));

    std::string out;
    std::thread drainer([&] {
        // Late enough for stop to have been called while the frame is blocked.
        std::this_thread::sleep_for(milliseconds(300));
        char buffer[4096];
        ssize_t n;
        while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
        }
    });
    const int saved = dup(STDOUT_FILENO);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    {
        Term::SpinnerHandle spinner = Term::spinner("L");
        // Give the first tick time to start its write; a shorter wait only weakens the check.
        std::this_thread::sleep_for(milliseconds(100));
        spinner.stop();
        Term::line("next");
    }
    dup2(saved, STDOUT_FILENO);
    close(saved);
    drainer.join();
    close(fds[0]);

    ASSERT_EQ(out.substr(0, filler.size()), filler);
    const std::string rest = out.substr(filler.size());
    ASSERT_GE(rest.size(), 5u);
    EXPECT_EQ(rest.substr(rest.size() - 5), "next\n") << rest;
    EXPECT_TRUE(onlyFrames(rest.substr(0, rest.size() - 5), "L"));
}

TEST(Spinner, DrawsAtTheFixedRate) {
    const std::string label = "Probing";
    const auto span = milliseconds(800);
    steady_clock::time_point start;
    steady_clock::time_point end;
    const std::string out = captureStdout([&] {
        start = steady_clock::now();
        Term::SpinnerHandle spinner = Term::spinner(label);
        std::this_thread::sleep_for(span);
        spinner.stop();
        end = steady_clock::now();
    });
    ASSERT_TRUE(onlyFrames(out, label));
    const auto frames = static_cast<long>(out.size() / frameLength(label));
    const long elapsed = std::chrono::duration_cast<milliseconds>(end - start).count();
    // Never more than one frame per period plus the one drawn at once; a late thread catches up,
    // so only the last couple of periods may be missing.
    EXPECT_LE(frames, elapsed / SPINNER_PERIOD_MS + 1) << elapsed << " ms";
    EXPECT_GE(frames, (elapsed - 200) / SPINNER_PERIOD_MS) << elapsed << " ms";
}

TEST(Spinner, RunsOnAThreadOfItsOwnNamedForTheSpinner) {
    // Linux keeps 15 bytes of "velkorin-spinner".
    const std::string name = "velkorin-spinne";
    // Spinners of earlier tests in this process end shortly after their handles.
    const auto settled = steady_clock::now() + milliseconds(5000);
    while (someThreadIsNamed(name) && steady_clock::now() < settled) {
        std::this_thread::sleep_for(milliseconds(5));
    }
    ASSERT_FALSE(someThreadIsNamed(name));
    bool found = false;
    captureStdout([&] {
        Term::SpinnerHandle spinner = Term::spinner("Naming");
        const auto deadline = steady_clock::now() + milliseconds(5000);
        while (!(found = someThreadIsNamed(name)) && steady_clock::now() < deadline) {
            std::this_thread::sleep_for(milliseconds(5));
        }
        spinner.stop();
    });
    EXPECT_TRUE(found);
}

TEST(Spinner, ManySpinnersLeaveNoThreadsBehind) {
    // A sanitizer's runtime may start a helper thread of its own with the first thread the
    // process makes: count from after one spinner has come and gone.
    captureStdout([] { Term::spinner("Warming up").stop(); });
    const auto settle = steady_clock::now() + milliseconds(5000);
    while (someThreadIsNamed("velkorin-spinne") && steady_clock::now() < settle) {
        std::this_thread::sleep_for(milliseconds(10));
    }
    const std::size_t before = threadCount();
    captureStdout([] {
        for (int i = 0; i < 300; ++i) {
            Term::SpinnerHandle spinner = Term::spinner("Beating");
            if (i % 3 == 0) {
                spinner.done("ok");
            } else if (i % 3 == 1) {
                spinner.fail("down");
            }
            // The rest end with the handle.
        }
    });
    const auto deadline = steady_clock::now() + milliseconds(5000);
    std::size_t after = threadCount();
    while (after > before && steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(10));
        after = threadCount();
    }
    EXPECT_LE(after, before);
}

}  // namespace
}  // namespace velkorin
