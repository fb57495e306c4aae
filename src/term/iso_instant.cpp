/*
 * Turns ISO-8601 text into seconds and nanoseconds since the Unix epoch, and takes the current
 * time in the same form. The parser walks the text once from left to right with a shared position
 * that the small helpers move forward, and gives up with nullopt at the first mismatch. The
 * calendar check and the arithmetic come last, when every field has been read and nothing is left
 * over.
 */
#include "term/iso_instant.hpp"

#include <chrono>

namespace velkorin {
namespace {

// Reads exactly n ASCII digits at pos.
std::optional<int> digits(std::string_view text, std::size_t& pos, std::size_t n) {
    // The position moves only on success, after all n digits have been read; a short text or a
    // wrong character leaves it where it was.
    if (pos + n > text.size()) {
        return std::nullopt;
    }
    int value = 0;
    for (std::size_t i = 0; i < n; ++i) {
        char c = text[pos + i];
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    pos += n;
    return value;
}

// Consumes one character if it is either of the two given; otherwise the position stays, which
// lets the parser probe for optional parts.
bool expect(std::string_view text, std::size_t& pos, char lower, char upper) {
    if (pos < text.size() && (text[pos] == lower || text[pos] == upper)) {
        ++pos;
        return true;
    }
    return false;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
    return expect(text, pos, c, c);
}

}  // namespace

Instant Instant::now() {
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<nanoseconds>(system_clock::now().time_since_epoch());
    // floor rather than a cast, which would round towards zero: 0.25 s before the epoch becomes
    // second -1 with 750'000'000 nanoseconds, so nanos is never negative.
    const auto seconds = floor<std::chrono::seconds>(sinceEpoch);
    return {seconds.count(), static_cast<std::uint32_t>((sinceEpoch - seconds).count())};
}

std::optional<Instant> parseIsoInstant(std::string_view text, bool offsetSeconds) {
    std::size_t pos = 0;
    auto year = digits(text, pos, 4);
    if (!year || !expect(text, pos, '-'))
        return std::nullopt;
    auto month = digits(text, pos, 2);
    if (!month || !expect(text, pos, '-'))
        return std::nullopt;
    auto day = digits(text, pos, 2);
    if (!day || !expect(text, pos, 't', 'T'))
        return std::nullopt;
    auto hour = digits(text, pos, 2);
    if (!hour || !expect(text, pos, ':'))
        return std::nullopt;
    auto minute = digits(text, pos, 2);
    if (!minute || !expect(text, pos, ':'))
        return std::nullopt;
    auto second = digits(text, pos, 2);
    if (!second || *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;

    std::uint32_t nanos = 0;
    if (expect(text, pos, '.')) {
        std::size_t count = 0;
        // A tenth digit stays unread and then fails as the start of the offset, so overlong
        // fractions are rejected, not cut.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && count < 9) {
            nanos = nanos * 10 + static_cast<std::uint32_t>(text[pos] - '0');
            ++pos;
            ++count;
        }
        if (count == 0)
            return std::nullopt;
        // Scales a short fraction to nanoseconds: ".25" is read as 25 with count 2, and seven more
        // factors of ten make 250'000'000.
        for (; count < 9; ++count)
            nanos *= 10;
    }

    std::int64_t offset = 0;
    if (!expect(text, pos, 'z', 'Z')) {
        if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-'))
            return std::nullopt;
        const int sign = text[pos] == '-' ? -1 : 1;
        ++pos;
        auto offHours = digits(text, pos, 2);
        if (!offHours || !expect(text, pos, ':'))
            return std::nullopt;
        auto offMinutes = digits(text, pos, 2);
        if (!offMinutes)
            return std::nullopt;
        int offSeconds = 0;
        // When seconds are not allowed, the colon stays unread and the end-of-text check below
        // rejects the text.
        if (offsetSeconds && expect(text, pos, ':')) {
            auto s = digits(text, pos, 2);
            if (!s)
                return std::nullopt;
            offSeconds = *s;
        }
        if (*offMinutes > 59 || offSeconds > 59)
            return std::nullopt;
        offset = sign * (*offHours * 3600LL + *offMinutes * 60LL + offSeconds);
        // Offsets of exactly 18 hours pass in both directions; 18:00:01 does not.
        if (offset > 18 * 3600 || offset < -18 * 3600)
            return std::nullopt;
    }
    if (pos != text.size())
        return std::nullopt;

    using namespace std::chrono;
    const year_month_day date{std::chrono::year{*year},
                              std::chrono::month{static_cast<unsigned>(*month)},
                              std::chrono::day{static_cast<unsigned>(*day)}};
    // Catches what the digit counts cannot, such as month 13 or 29 February in a common year.
    if (!date.ok())
        return std::nullopt;
    const std::int64_t days = sys_days{date}.time_since_epoch().count();
    // The offset is subtracted because local time is UTC plus offset: 1970-01-02T00:30:00+01:00
    // gives 86400 + 1800 - 3600 = 84600.
    const std::int64_t seconds = days * 86400 + *hour * 3600LL + *minute * 60LL + *second - offset;
    return Instant{seconds, nanos};
}

std::string isoInstantFailure(std::string_view text) {
    return "Text '" + std::string(text) + "' could not be parsed as an ISO-8601 instant.";
}

}  // namespace velkorin
