#include "platform/windows_time_rules.hpp"

#include <cstdio>
#include <cstdlib>

namespace velkorin::platform {
namespace {

struct Abbreviation {
    const char* keyName;
    const char* standard;
    const char* daylight;  // nullptr where the zone keeps no summer time of its own name
};

// The zones whose places all go by one abbreviation. A zone whose places go by different ones
// has none here and shows its offset: "GMT Standard Time" (London BST, Dublin IST, Lisbon
// WEST), "W. Central Africa Standard Time" (Lagos WAT, Algiers CET), "South Africa Standard
// Time" (Pretoria SAST, Harare CAT), "China Standard Time" (Beijing CST, Hong Kong HKT),
// "Tokyo Standard Time" (Tokyo JST, Jayapura WIT). Places that use only the offset as their
// name (Syowa in "E. Africa Standard Time", Tahiti in "Hawaiian Standard Time") do not count.
constexpr Abbreviation ABBREVIATIONS[] = {
    {"UTC", "UTC", nullptr},
    {"Greenwich Standard Time", "GMT", nullptr},
    {"W. Europe Standard Time", "CET", "CEST"},
    {"Central Europe Standard Time", "CET", "CEST"},
    {"Central European Standard Time", "CET", "CEST"},
    {"Romance Standard Time", "CET", "CEST"},
    {"E. Europe Standard Time", "EET", "EEST"},
    {"FLE Standard Time", "EET", "EEST"},
    {"GTB Standard Time", "EET", "EEST"},
    {"Kaliningrad Standard Time", "EET", nullptr},
    {"Egypt Standard Time", "EET", "EEST"},
    {"Russian Standard Time", "MSK", nullptr},
    {"E. Africa Standard Time", "EAT", nullptr},
    {"Israel Standard Time", "IST", "IDT"},
    {"India Standard Time", "IST", nullptr},
    {"Pakistan Standard Time", "PKT", nullptr},
    {"Taipei Standard Time", "CST", nullptr},
    {"Korea Standard Time", "KST", nullptr},
    {"W. Australia Standard Time", "AWST", nullptr},
    {"Cen. Australia Standard Time", "ACST", "ACDT"},
    {"AUS Central Standard Time", "ACST", nullptr},
    {"E. Australia Standard Time", "AEST", nullptr},
    {"AUS Eastern Standard Time", "AEST", "AEDT"},
    {"Tasmania Standard Time", "AEST", "AEDT"},
    {"New Zealand Standard Time", "NZST", "NZDT"},
    {"Hawaiian Standard Time", "HST", nullptr},
    {"Alaskan Standard Time", "AKST", "AKDT"},
    {"Pacific Standard Time", "PST", "PDT"},
    {"Pacific Standard Time (Mexico)", "PST", "PDT"},
    {"US Mountain Standard Time", "MST", nullptr},
    {"Mountain Standard Time", "MST", "MDT"},
    {"Mountain Standard Time (Mexico)", "MST", "MDT"},
    {"Central Standard Time", "CST", "CDT"},
    {"Central Standard Time (Mexico)", "CST", "CDT"},
    {"Canada Central Standard Time", "CST", nullptr},
    {"Eastern Standard Time", "EST", "EDT"},
    {"Eastern Standard Time (Mexico)", "EST", nullptr},
    {"US Eastern Standard Time", "EST", "EDT"},
    {"Atlantic Standard Time", "AST", "ADT"},
    {"Newfoundland Standard Time", "NST", "NDT"},
};

}  // namespace

std::optional<std::string> localMinuteText(const LocalMinute& local, std::string_view zoneName) {
    if (local.year < 0 || local.year > 9999) {
        return std::nullopt;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d ", static_cast<int>(local.year),
                  local.month, local.day, local.hour, local.minute);
    return std::string(text).append(zoneName);
}

std::optional<std::string> zoneAbbreviation(std::string_view keyName, bool daylight) {
    for (const Abbreviation& a : ABBREVIATIONS) {
        if (keyName == a.keyName) {
            const char* name = daylight ? a.daylight : a.standard;
            // A zone without a summer name gives no value, the same as an unknown zone, and
            // formatInWindowsZone then shows the offset.
            if (name == nullptr) {
                return std::nullopt;
            }
            return std::string(name);
        }
    }
    return std::nullopt;
}

std::string zoneName(std::string_view keyName, bool daylight, int offsetMinutes) {
    return zoneAbbreviation(keyName, daylight).value_or(gmtOffsetName(offsetMinutes));
}

std::string gmtOffsetName(int offsetMinutes) {
    char text[16];
    // The sign is printed apart, as -30 / 60 is 0 and would lose it; -330 gives "GMT-05:30".
    const int magnitude = std::abs(offsetMinutes);
    std::snprintf(text, sizeof text, "GMT%c%02d:%02d", offsetMinutes < 0 ? '-' : '+',
                  magnitude / 60 % 100, magnitude % 60);
    return text;
}

}  // namespace velkorin::platform
