#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

// What the unit tests need of the system they run on, for POSIX and for Windows
// (system_posix.cpp, system_windows.cpp).
namespace velkorin::testing {

// True when the tests run on Windows (under wine here).
bool onWindows();

// The environment of this process, as the program's own calls see it.
std::optional<std::string> getEnv(const std::string& name);
// Sets the variable, or removes it for no value.
void setEnv(const std::string& name, const std::optional<std::string>& value);

// Sets (or removes) a variable for one scope and puts the earlier state back.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, const std::optional<std::string>& value)
        : name_(std::move(name)), previous_(getEnv(name_)) {
        setEnv(name_, value);
    }
    ~ScopedEnv() { setEnv(name_, previous_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> previous_;
};

// The variable that names the temporary directory first: TMPDIR, or TMP on Windows.
std::string tempDirectoryVariable();

// The permission bits (07777) of what is at the path; no value on Windows, which has none.
std::optional<unsigned> posixMode(const std::filesystem::path& path);

}  // namespace velkorin::testing

// For a test whose subject exists on POSIX systems only.
#define VELKORIN_POSIX_ONLY(why)               \
    if (::velkorin::testing::onWindows()) {    \
        GTEST_SKIP() << "POSIX only: " << why; \
    }
