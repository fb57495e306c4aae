/*
 * Checks how an ISO timestamp is shown as a local minute with its zone's name, and that text which
 * cannot be shown so comes back unchanged. Each test sets the process's time zone before
 * formatting, as the result depends on it. The tables go from plain UTC through fixed offsets to a
 * zone with summer time.
 */
#include <gtest/gtest.h>
#include <filesystem>

#include "scoped_time_zone.hpp"
#include "term/term.hpp"

namespace velkorin {
namespace {

using testing::ScopedTimeZone;

struct Case {
    const char* expiry;
    const char* shown;
};

// Taking the array by reference lets N be deduced, so tables of any length fit.
template <std::size_t N>
void expectShown(const Case (&cases)[N]) {
    for (const Case& c : cases) {
        EXPECT_EQ(Term::formatExpiry(c.expiry), c.shown) << c.expiry;
    }
}

TEST(FormatExpiryPosix, WritesTheMinuteInUtc) {
    VELKORIN_POSIX_ONLY("the local zone is set through TZ");
    ScopedTimeZone zone("UTC");
    // Seconds are cut, not rounded, and the offset is taken off: 17:15 at +07:00 is 10:15 UTC. The
    // 1969 case lies half a second before the epoch, where cutting towards zero would show 1970.
    const Case cases[] = {
        {"2025-03-01T10:15:59Z", "2025-03-01 10:15 UTC"},
        {"2025-03-01T10:15:59.123456789Z", "2025-03-01 10:15 UTC"},
        {"2025-03-01T17:15:59+07:00", "2025-03-01 10:15 UTC"},
        {"2025-03-01t10:15:59z", "2025-03-01 10:15 UTC"},
        // The fraction never carries into the next minute, hour or day.
        {"2025-12-31T23:59:59.999999999Z", "2025-12-31 23:59 UTC"},
        {"2025-03-01T00:30:00-01:00", "2025-03-01 01:30 UTC"},
        {"0999-06-01T08:05:00Z", "0999-06-01 08:05 UTC"},
        {"0000-01-01T00:00:00Z", "0000-01-01 00:00 UTC"},
        {"1969-12-31T23:59:59.5Z", "1969-12-31 23:59 UTC"},
    };
    expectShown(cases);
}

TEST(FormatExpiryPosix, GivesBackTextThatIsNoInstant) {
    VELKORIN_POSIX_ONLY("the local zone is set through TZ");
    ScopedTimeZone zone("UTC");
    // Near misses of the format: no seconds, no offset, a 29 February outside a leap year, hour
    // 24, an offset without its colon, blanks, and ten fraction digits where nine are accepted
    // above.
    for (const char* text :
         {"", "soon", "2025-03-01", "2025-03-01T10:15Z", "2025-03-01T10:15:59",
          "2025-02-29T10:15:59Z", "2025-03-01T24:00:00Z", "2025-03-01T10:15:59+07:00:00",
          "2025-03-01T10:15:59+0700", " 2025-03-01T10:15:59Z", "2025-03-01T10:15:59Z ",
          "2025-03-01T10:15:59.1234567890Z"}) {
        EXPECT_EQ(Term::formatExpiry(text), text);
    }
}

TEST(FormatExpiryPosix, FollowsThePosixZoneRule) {
    VELKORIN_POSIX_ONLY("the local zone is set through TZ");
    // A TZ rule needs no time-zone database.
    ScopedTimeZone zone("EST5");
    const Case cases[] = {
        {"2025-03-01T10:15:59Z", "2025-03-01 05:15 EST"},
        {"2025-03-01T03:00:00Z", "2025-02-28 22:00 EST"},
    };
    expectShown(cases);
}

TEST(FormatExpiryPosix, LocalYearOutsideFourDigitsGivesTheTextBack) {
    VELKORIN_POSIX_ONLY("the local zone is set through TZ");
    {
        // Five hours before the start of year 0 lies in a negative year.
        ScopedTimeZone zone("EST5");
        EXPECT_EQ(Term::formatExpiry("0000-01-01T00:00:00Z"), "0000-01-01T00:00:00Z");
    }
    {
        // Nine hours ahead, 23:59:59 becomes 08:59 in the year 10000, while 14:59:59 is the last
        // second that still fits.
        ScopedTimeZone zone("JST-9");
        EXPECT_EQ(Term::formatExpiry("9999-12-31T23:59:59Z"), "9999-12-31T23:59:59Z");
        EXPECT_EQ(Term::formatExpiry("9999-12-31T14:59:59Z"), "9999-12-31 23:59 JST");
    }
}

TEST(FormatExpiryPosix, NamesStandardAndSummerTimeOfTheZone) {
    VELKORIN_POSIX_ONLY("the local zone is set through TZ");
    // The zone's rules come from this database, so without the entry the expected names and
    // offsets cannot be had.
    if (!std::filesystem::exists("/usr/share/zoneinfo/Europe/Berlin")) {
        GTEST_SKIP() << "no time-zone database entry for Europe/Berlin";
    }
    ScopedTimeZone zone("Europe/Berlin");
    // Winter adds one hour and summer two, so the two instants around the change, one second
    // apart, read 01:59 and 03:00.
    const Case cases[] = {
        {"2025-01-15T12:00:00Z", "2025-01-15 13:00 CET"},
        {"2025-07-15T12:00:00Z", "2025-07-15 14:00 CEST"},
        {"2025-03-01T23:30:00Z", "2025-03-02 00:30 CET"},
        // The change to summer time at 01:00 UTC on the last Sunday of March.
        {"2025-03-30T00:59:59Z", "2025-03-30 01:59 CET"},
        {"2025-03-30T01:00:00Z", "2025-03-30 03:00 CEST"},
        {"2025-03-01T17:15:59+07:00", "2025-03-01 11:15 CET"},
    };
    expectShown(cases);
}

}  // namespace
}  // namespace velkorin
