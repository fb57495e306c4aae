/*
 * Implements the system helpers with the C library's environment calls and stat().
 */
#include <sys/stat.h>

#include <cstdlib>

#include "support/system.hpp"

namespace velkorin::testing {

bool onWindows() {
    return false;
}

std::optional<std::string> getEnv(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    // A variable set to an empty string gives an empty value, not nullopt, so ScopedEnv can tell
    // it from an unset one.
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void setEnv(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        setenv(name.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name.c_str());
    }
}

std::string tempDirectoryVariable() {
    return "TMPDIR";
}

std::optional<unsigned> posixMode(const std::filesystem::path& path) {
    struct stat st {};
    // stat() follows symbolic links, so the bits are those of the target.
    if (stat(path.c_str(), &st) != 0) {
        ADD_FAILURE() << "cannot stat " << path;
        return std::nullopt;
    }
    return static_cast<unsigned>(st.st_mode & 07777);
}

}  // namespace velkorin::testing
