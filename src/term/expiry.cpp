#include "platform/local_time.hpp"
#include "term/iso_instant.hpp"
#include "term/term.hpp"

namespace velkorin {

std::string Term::formatExpiry(std::string_view expiry) {
    // The fraction is dropped with the seconds: the minute shown is never rounded up.
    if (auto instant = parseIsoInstant(expiry, false)) {
        if (auto local = platform::formatLocalMinute(instant->epochSeconds)) {
            return *local;
        }
    }
    return std::string(expiry);
}

}  // namespace velkorin
