#include "cli/line_reader.hpp"

#include "platform/console.hpp"
#include "term/utf8.hpp"

namespace velkorin {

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
    if (!ensure(1)) {
        return std::nullopt;
    }
    std::string line;
    while (ensure(1)) {
        ensure(4);  // a whole sequence, so that it is not judged ill-formed when cut by a read
        utf8::Decoded d = utf8::decodeAt(buffer_, pos_);
        pos_ += d.length;
        switch (d.codePoint) {
            case U'\r':
                if (ensure(1) && buffer_[pos_] == '\n') {
                    ++pos_;
                }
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
