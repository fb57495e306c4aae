#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

// The frames a spinner draws, as the tests expect them.
namespace velkorin {

inline const char* const GLYPHS[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};

inline std::string frameLine(const std::string& label, std::size_t index) {
    return std::string("\r\x1b[36m") + GLYPHS[index % 10] + "\x1b[0m \x1b[38;5;245m" + label +
           "...\x1b[0m\x1b[K";
}

// Consumes the frames of one spinner at `pos`, which must come in the order of the glyphs from
// the first; returns how many there were.
inline std::size_t consumeFrames(const std::string& out, const std::string& label,
                                 std::size_t& pos) {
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
inline ::testing::AssertionResult onlyFrames(const std::string& out, const std::string& label) {
    std::size_t pos = 0;
    const std::size_t count = consumeFrames(out, label, pos);
    if (pos != out.size()) {
        return ::testing::AssertionFailure()
               << "after " << count << " frames, unexpected bytes: " << out.substr(pos);
    }
    return ::testing::AssertionSuccess() << count << " frames";
}

}  // namespace velkorin
