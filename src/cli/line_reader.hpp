#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velkorin {

// Reads lines of UTF-8 text from a byte source. A line ends at LF, CR, CR LF, U+2028, U+2029 or
// U+0085; a last line without an ending still counts. Ill-formed bytes become U+FFFD. A line is
// given as soon as its ending has arrived: the reader never waits for input beyond it.
class LineReader {
  public:
    // Fills the buffer with up to size bytes; returns 0 at the end of the input.
    using Source = std::function<std::size_t(char* buffer, std::size_t size)>;

    explicit LineReader(Source source);

    // The reader of standard input.
    static LineReader standardInput();

    // The next line without its ending; no value at the end of the input.
    std::optional<std::string> readLine();

  private:
    bool ensure(std::size_t count);

    Source source_;
    std::string buffer_;
    std::size_t pos_ = 0;
    bool ended_ = false;
    // The last line ended at a CR: a LF that follows belongs to that ending.
    bool skipLineFeed_ = false;
};

// A line typed at the console after the prompt, with or without echo, as UTF-8 text: ill-formed
// bytes become U+FFFD, as on every other road into the program. No value when the input ends.
std::optional<std::string> readConsoleText(std::string_view prompt, bool echo);

}  // namespace velkorin
