#pragma once

#include <ctime>

#include "support/system.hpp"

namespace velkorin::testing {

// Sets the process's time zone (TZ) for one scope and puts the earlier setting back. Only POSIX
// systems take the local zone from TZ; a test that depends on it says so with
// VELKORIN_POSIX_ONLY.
class ScopedTimeZone {
  public:
    explicit ScopedTimeZone(const char* zone) : previous_(getEnv("TZ")) {
        setEnv("TZ", zone);
        tzset();
    }
    ~ScopedTimeZone() {
        setEnv("TZ", previous_);
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

  private:
    std::optional<std::string> previous_;
};

}  // namespace velkorin::testing
