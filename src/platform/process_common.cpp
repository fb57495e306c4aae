#include <algorithm>
#include <string_view>

#include "platform/process.hpp"
#include "platform/system_error.hpp"

namespace velkorin::platform {
namespace {

bool holdsNul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

}  // namespace

// Arguments and environment entries end at the first NUL on either system, and a NUL in a
// Windows environment block even begins another entry.
void ChildProcess::refuseNulText(const std::vector<std::string>& arguments,
                                 const std::map<std::string, std::string>& environmentEntries) {
    const char* what = nullptr;
    if (std::ranges::any_of(arguments, holdsNul)) {
        what = "an argument holds a NUL character";
    } else if (std::ranges::any_of(environmentEntries, [](const auto& entry) {
                   return holdsNul(entry.first) || holdsNul(entry.second);
               })) {
        what = "an environment entry holds a NUL character";
    } else {
        return;
    }
    const std::string program = arguments.empty() ? std::string() : arguments.front();
    throw SystemError("Cannot run program \"" + (holdsNul(program) ? std::string() : program) +
                      "\": " + what);
}

}  // namespace velkorin::platform
