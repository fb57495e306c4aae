#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/line_reader.hpp"

namespace velkorin {
namespace {

using Lines = std::vector<std::string>;

// Hands out one chunk per read, then the end of the input, and counts the reads, as a pipe
// would deliver what a writer wrote piece by piece.
struct Chunks {
    std::vector<std::string> chunks;
    std::size_t reads = 0;
};

LineReader readerOf(const std::shared_ptr<Chunks>& state) {
    return LineReader([state](char* buffer, std::size_t size) -> std::size_t {
        const std::size_t index = state->reads++;
        if (index >= state->chunks.size()) {
            return 0;
        }
        const std::string& chunk = state->chunks[index];
        EXPECT_LE(chunk.size(), size);
        std::memcpy(buffer, chunk.data(), chunk.size());
        return chunk.size();
    });
}

// Every line up to the end of the input; a read after the end still gives no line.
Lines allLines(std::vector<std::string> chunks) {
    LineReader reader = readerOf(std::make_shared<Chunks>(Chunks{std::move(chunks)}));
    Lines lines;
    while (std::optional<std::string> line = reader.readLine()) {
        lines.push_back(*line);
    }
    EXPECT_EQ(reader.readLine(), std::nullopt);
    return lines;
}

struct Case {
    const char* what;
    std::vector<std::string> chunks;
    Lines lines;
};

TEST(LineReader, SplitsAtEveryLineEnd) {
    const Case cases[] = {
        {"LF", {"a\nb\n"}, {"a", "b"}},
        {"CR", {"a\rb\r"}, {"a", "b"}},
        {"CR LF", {"a\r\nb\r\n"}, {"a", "b"}},
        {"CR LF cut by a read", {"a\r", "\nb\r", "\n"}, {"a", "b"}},
        {"CR CR is two ends", {"a\r\rb"}, {"a", "", "b"}},
        {"LF CR is two ends", {"a\n\rb"}, {"a", "", "b"}},
        {"NEL, LS and PS", {"a\u0085b\u2028c\u2029d"}, {"a", "b", "c", "d"}},
        {"LS cut by reads",
         {"a\xE2", "\x80",
          "\xA8"
          "b"},
         {"a", "b"}},
        {"last line without an end", {"a\nlast one"}, {"a", "last one"}},
        {"spaces and tabs kept", {"  a b  \n\t\n"}, {"  a b  ", "\t"}},
        {"empty lines", {"\n\r\n\n"}, {"", "", ""}},
        {"no input", {}, {}},
        {"an empty read is the end", {"a\n", "", "b\n"}, {"a"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(allLines(c.chunks), c.lines) << c.what;
    }
}

TEST(LineReader, DecodesUtf8AndReplacesIllFormedBytes) {
    const Case cases[] = {
        {"well-formed", {"\u00e9\u20ac\U0001F600\n"}, {"\u00e9\u20ac\U0001F600"}},
        {"a sequence cut by reads",
         {"t\xC3", "\xA9", "\xF0\x9F", "\x98\x80\n"},
         {"t\u00e9\U0001F600"}},
        {"a stray byte",
         {"a\xFF"
          "b\n"},
         {"a\uFFFD"
          "b"}},
        {"a lead byte before the line end", {"a\xC3\nb"}, {"a\uFFFD", "b"}},
        {"a sequence cut by the end of the input", {"a\xE2\x80"}, {"a\uFFFD"}},
        {"an overlong form", {"\xC0\xAF\n"}, {"\uFFFD\uFFFD"}},
        {"a surrogate", {"\xED\xA0\x80\n"}, {"\uFFFD\uFFFD\uFFFD"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(allLines(c.chunks), c.lines) << c.what;
    }
}

// A pipe whose writer waits for an answer holds no more bytes after the line: reading on would
// block until the writer gives up.
TEST(LineReader, GivesALineWithoutReadingBeyondItsEnd) {
    for (const std::string input :
         {"tok\n", "tok\r", "tok\r\n", "t\u00e9\n", "tok\u2028", "tok\u0085", "a\xC3\n"}) {
        auto state = std::make_shared<Chunks>(Chunks{{input, "next\n"}});
        LineReader reader = readerOf(state);
        ASSERT_TRUE(reader.readLine().has_value()) << input;
        EXPECT_EQ(state->reads, 1u) << input;
        EXPECT_EQ(reader.readLine(), "next") << input;
    }
}

}  // namespace
}  // namespace velkorin
