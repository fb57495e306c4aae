// The width helpers of the console on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "term/term.hpp"
#include "term/utf8.hpp"

using velkorin::Term;

// Takes a width from the first byte and a text from the rest, runs padding, ANSI stripping and
// shortening on that text, and aborts when a result breaks a property that has to hold for valid
// and invalid UTF-8 alike.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    // The first byte chooses the width, from -8 to 119.
    const std::int32_t width = static_cast<std::int32_t>(data[0] % 128) - 8;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const bool valid = velkorin::utf8::isValid(text);

    const std::string padded = Term::padRight(text, width);
    FUZZ_CHECK(padded.compare(0, text.size(), text) == 0);
    FUZZ_CHECK(padded.find_first_not_of(' ', text.size()) == std::string::npos);
    const auto units = static_cast<std::int64_t>(velkorin::utf8::utf16Length(padded));
    // The width counts UTF-16 units, not bytes; a result still short of it passes only if nothing
    // was added.
    FUZZ_CHECK(units >= width || padded == text);

    const std::string visible = Term::stripAnsi(text);
    FUZZ_CHECK(visible.size() <= text.size());
    // A second pass may remove more; only growth fails.
    FUZZ_CHECK(Term::stripAnsi(visible).size() <= visible.size());

    const std::string shortened = Term::shortenAnsiSafe(text, width);
    if (shortened != text) {
        FUZZ_CHECK(velkorin::utf8::isValid(shortened));
        // With data[0] = 0 the width is -8, yet one unit is still allowed.
        FUZZ_CHECK(static_cast<std::int64_t>(velkorin::utf8::utf16Length(shortened)) <=
                   std::max<std::int64_t>(width, 1));
    }
    if (valid) {
        FUZZ_CHECK(velkorin::utf8::isValid(shortened));
    }
    return 0;
}
