// The ISO-8601 instant reader and the expiry formatting on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_check.hpp"
#include "term/iso_instant.hpp"
#include "term/term.hpp"

// Reads the input as an instant twice, strictly and leniently, then formats it: the lenient reader
// must agree wherever the strict one succeeds, and text the strict one rejects must be shown
// unchanged.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The static initialiser runs once per process, so the zone is set before the first
    // formatting.
    static const bool utc = [] { return setenv("TZ", "UTC", 1) == 0; }();
    (void)utc;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto strict = velkorin::parseIsoInstant(text, false);
    const auto lenient = velkorin::parseIsoInstant(text, true);
    if (strict) {
        FUZZ_CHECK(lenient && *lenient == *strict);
        FUZZ_CHECK(strict->nanos < 1000000000u);
    }
    const std::string shown = velkorin::Term::formatExpiry(text);
    if (!strict) {
        FUZZ_CHECK(shown == text);
    } else {
        FUZZ_CHECK(shown.size() == 20 || shown == text);  // "yyyy-MM-dd HH:mm UTC"
    }
    return 0;
}
