// The spinner where the test needs Linux: a pipe sized to one page, the threads in /proc.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "spinner_frames.hpp"
#include "support/capture.hpp"
#include "term/spinner.hpp"
#include "term/term.hpp"

namespace velkorin {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing::captureStdout;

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

// Standard output a pipe of one page that holds all but a few bytes: the first frame cannot get
// in and stays under way until the pipe is drained, while a short line still fits at once. If
// stop did not wait for that frame, the command's next line would come before it.
TEST(SpinnerPosix, StopWaitsForAFrameBeingWritten) {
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

TEST(SpinnerPosix, RunsOnAThreadOfItsOwnNamedForTheSpinner) {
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

TEST(SpinnerPosix, ManySpinnersLeaveNoThreadsBehind) {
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
