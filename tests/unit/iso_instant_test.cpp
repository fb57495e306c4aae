/*
 * Checks parseIsoInstant with texts it must read and texts it must refuse, then the order of
 * Instant values and the wording of the failure message. A result is a pair of seconds since 1970
 * in UTC and nanoseconds within that second. The second argument of the parser decides whether an
 * offset may carry seconds.
 */
#include <gtest/gtest.h>

#include "term/iso_instant.hpp"

namespace velkorin {
namespace {

// The same moment is written in several forms below, so they all share this expected value.
constexpr std::int64_t T_2025_03_01_101559 = 1740824159;  // 2025-03-01T10:15:59Z

TEST(IsoInstant, ReadsInstantsInEveryAllowedForm) {
    struct Case {
        const char* text;
        std::int64_t seconds;
        std::uint32_t nanos;
    };
    // The offset is subtracted to reach UTC: 17:15:59+07:00 and 08:15:59-02:00 are both 10:15:59Z.
    // Nanoseconds count forwards even before 1970, so one nanosecond before the epoch is second -1
    // with 999999999, not second 0 with a negative part. A short fraction is filled up on the
    // right: .5 is 500000000.
    const Case cases[] = {
        {"2025-03-01T10:15:59Z", T_2025_03_01_101559, 0},
        {"2025-03-01t10:15:59z", T_2025_03_01_101559, 0},
        {"2025-03-01T10:15:59.5Z", T_2025_03_01_101559, 500000000},
        {"2025-03-01T10:15:59.123456789Z", T_2025_03_01_101559, 123456789},
        {"2025-03-01T17:15:59+07:00", T_2025_03_01_101559, 0},
        {"2025-03-01T08:15:59-02:00", T_2025_03_01_101559, 0},
        {"2025-03-01T12:15:59+02:00", T_2025_03_01_101559, 0},
        {"1970-01-01T00:00:00Z", 0, 0},
        {"1969-12-31T23:59:59.999999999Z", -1, 999999999},
        {"2024-02-29T00:00:00Z", 1709164800, 0},
        {"0000-01-01T00:00:00Z", -62167219200, 0},
        {"9999-12-31T23:59:59Z", 253402300799, 0},
    };
    for (const Case& c : cases) {
        auto instant = parseIsoInstant(c.text, false);
        // Stops at a text that was not read, since the checks below look into the result.
        ASSERT_TRUE(instant) << c.text;
        EXPECT_EQ(instant->epochSeconds, c.seconds) << c.text;
        EXPECT_EQ(instant->nanos, c.nanos) << c.text;
    }
}

TEST(IsoInstant, OffsetSecondsOnlyWhereAllowed) {
    // 10:16:29 less an offset of 30 seconds is 10:15:59, the shared instant. The same text is
    // refused when the flag is false.
    auto withSeconds = parseIsoInstant("2025-03-01T10:16:29+00:00:30", true);
    ASSERT_TRUE(withSeconds);
    EXPECT_EQ(withSeconds->epochSeconds, T_2025_03_01_101559);
    EXPECT_FALSE(parseIsoInstant("2025-03-01T10:16:29+00:00:30", false));
}

TEST(IsoInstant, RejectsWhatIsNoInstant) {
    // Each text breaks one rule or another: a day or month the calendar lacks (2025 is no leap
    // year), a field out of range, a missing zone, an empty or ten-digit fraction, an offset
    // without its colon or minutes, or extra characters at either end. A second of 60 is refused
    // as well, so leap seconds cannot be read.
    for (const char* text : {"",
                             "2025-03-01",
                             "2025-03-01T10:15Z",
                             "2025-03-01T10:15:59",
                             "2025-02-29T00:00:00Z",
                             "2025-04-31T00:00:00Z",
                             "2025-13-01T00:00:00Z",
                             "2025-00-10T00:00:00Z",
                             "2025-03-01T24:00:00Z",
                             "2025-03-01T10:60:00Z",
                             "2025-03-01T10:15:60Z",
                             "2025-03-01T10:15:59.Z",
                             "2025-03-01T10:15:59.1234567890Z",
                             "2025-03-01T10:15:59Z ",
                             " 2025-03-01T10:15:59Z",
                             "2025-03-01 10:15:59Z",
                             "25-03-01T10:15:59Z",
                             "2025-3-01T10:15:59Z",
                             "2025-03-01T10:15:59+0700",
                             "2025-03-01T10:15:59+07",
                             "2025-03-01T10:15:59+19:00",
                             "2025-03-01T10:15:59+07:60",
                             "12345",
                             "word",
                             "2025-03-01T10:15:59ZZ",
                             "+2025-03-01T10:15:59Z"}) {
        // Parsed with offset seconds allowed, the more lenient setting.
        EXPECT_FALSE(parseIsoInstant(text, true)) << text;
    }
}

TEST(IsoInstant, ComparesToTheNanosecond) {
    const Instant a{100, 5};
    // The inner parentheses keep the preprocessor from splitting the macro argument at the comma
    // inside the braces.
    EXPECT_LT(a, (Instant{100, 6}));
    // Seconds decide first: 101 with 0 nanoseconds is later than 100 with 5.
    EXPECT_LT(a, (Instant{101, 0}));
    EXPECT_EQ(a, (Instant{100, 5}));
}

TEST(IsoInstant, FailureNamesTheText) {
    EXPECT_EQ(isoInstantFailure("2025-02-29T00:00:00Z"),
              "Text '2025-02-29T00:00:00Z' could not be parsed as an ISO-8601 instant.");
}

}  // namespace
}  // namespace velkorin
