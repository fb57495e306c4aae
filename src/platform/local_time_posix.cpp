/*
 * Converts the instant with localtime_r and prints it with the zone name that applied then, giving
 * no value as soon as a step fails.
 */
#include "platform/local_time.hpp"

#include <cstdio>
#include <ctime>
#include <limits>

namespace velkorin::platform {

std::optional<std::string> formatLocalMinute(std::int64_t epochSeconds) {
    // Where time_t has 32 bits, a larger instant would be cut to a wrong date by the cast below.
    if constexpr (sizeof(std::time_t) < sizeof(std::int64_t)) {
        if (epochSeconds < std::numeric_limits<std::time_t>::min() ||
            epochSeconds > std::numeric_limits<std::time_t>::max()) {
            return std::nullopt;
        }
    }
    // localtime_r need not look at TZ again; tzset makes it follow the current setting.
    tzset();
    const auto seconds = static_cast<std::time_t>(epochSeconds);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) {
        return std::nullopt;
    }
    // tm_year counts from 1900, so 124 is 2024; the sum is made in long long so that it cannot
    // overflow an int.
    const long long year = 1900LL + local.tm_year;
    if (year < 0 || year > 9999) {
        return std::nullopt;
    }
    char zone[64];
    if (std::strftime(zone, sizeof zone, "%Z", &local) == 0) {
        return std::nullopt;
    }
    char text[96];
    // tm_mon runs from 0 to 11, hence the added 1.
    std::snprintf(text, sizeof text, "%04lld-%02d-%02d %02d:%02d %s", year, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, zone);
    return std::string(text);
}

}  // namespace velkorin::platform
