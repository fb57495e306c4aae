#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace velkorin {

// The small program that ssh runs through its askpass mechanism to obtain the password: it
// prints SSH_TUNNEL_SECRET from the environment it runs in and holds no secret itself.
class AskpassScript {
  public:
    AskpassScript() = delete;

    enum class Variant { Shell, Batch };

    // Batch on an operating system whose name contains "win" in any letter case, else shell.
    static Variant variantFor(std::string_view osName);

    // The whole file, the same on every call.
    static std::string content(Variant variant);

    // "velkorin-askpass-" + the number in decimal + ".sh" or ".bat".
    static std::string fileName(Variant variant, std::uint64_t number);
};

// Writes a new script for this platform into the temporary directory, under a fresh random
// name, readable, writable and executable by its owner alone; returns its full path. A name that
// exists already is never touched: another number is drawn.
std::string writeAskpassScript();

// The same with the numbers drawn from the source.
std::string writeAskpassScript(const std::function<std::uint64_t()>& drawNumber);

}  // namespace velkorin
