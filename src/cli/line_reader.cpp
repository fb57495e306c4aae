#include "cli/line_reader.hpp"

#include "platform/console.hpp"
#include "term/utf8.hpp"

namespace velkorin {
namespace {

// The bytes that a sequence starting with this byte announces. Waiting for more than these
// would block on a live pipe after a short last character of a line.
std::size_t announcedLength(char lead) {
    const auto b = static_cast<unsigned char>(lead);
    if (b >= 0xC2 && b <= 0xDF) {
        return 2;
    }
    if (b >= 0xE0 && b <= 0xEF) {
        return 3;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        return 4;
    }
    return 1;
}

}  // namespace

LineReader::LineReader(Source source) : source_(std::move(source)) {}

LineReader LineReader::standardInput() {
    return LineReader(platform::readStdin);
}

bool LineReader::ensure(std::size_t count) {
    while (buffer_.size() - pos_ < count && !ended_) {
        if (pos_ > 0) {
            buffer_.erase(0, pos_);
            pos_ = 0;
        }
        char chunk[4096];
        std::size_t n = source_(chunk, sizeof chunk);
        if (n == 0) {
            ended_ = true;
        } else {
            buffer_.append(chunk, n);
        }
    }
    return buffer_.size() - pos_ >= count;
}

std::optional<std::string> LineReader::readLine() {
    if (skipLineFeed_) {
        skipLineFeed_ = false;
        if (ensure(1) && buffer_[pos_] == '\n') {
            ++pos_;
        }
    }
    if (!ensure(1)) {
        return std::nullopt;
    }
    std::string line;
    while (ensure(1)) {
        // A whole sequence, so that one cut by a read is not judged ill-formed.
        ensure(announcedLength(buffer_[pos_]));
        utf8::Decoded d = utf8::decodeAt(buffer_, pos_);
        pos_ += d.length;
        switch (d.codePoint) {
            case U'\r':
                // Whether a LF follows is settled at the next line, not by waiting here.
                skipLineFeed_ = true;
                return line;
            case U'\n':
            case U'\u0085':
            case U'\u2028':
            case U'\u2029':
                return line;
            default:
                break;
        }
        utf8::append(line, d.codePoint);
    }
    return line;
}

}  // namespace velkorin

namespace velkorin {

std::optional<std::string> readConsoleText(std::string_view prompt, bool echo) {
    std::optional<std::string> line = platform::readConsoleLine(prompt, echo);
    if (line) {
        *line = utf8::repair(*line);
    }
    return line;
}

}  // namespace velkorin
