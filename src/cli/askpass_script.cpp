#include "cli/askpass_script.hpp"

#include <cstring>

#include "cli/failure.hpp"
#include "platform/crypto.hpp"
#include "platform/files.hpp"
#include "platform/host.hpp"

namespace velkorin {
namespace {

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::uint64_t strongRandomNumber() {
    unsigned char bytes[sizeof(std::uint64_t)];
    if (!platform::strongRandomBytes(bytes)) {
        throw Failure("Cannot draw a random name for the askpass script");
    }
    std::uint64_t number;
    std::memcpy(&number, bytes, sizeof number);
    return number;
}

}  // namespace

AskpassScript::Variant AskpassScript::variantFor(std::string_view osName) {
    return asciiLower(osName).find("win") != std::string::npos ? Variant::Batch : Variant::Shell;
}

std::string AskpassScript::content(Variant variant) {
    if (variant == Variant::Batch) {
        // Delayed expansion inserts the value after the line has been parsed, so no character
        // of it (& | < > ^ % ! or quotes) is acted on; "echo(" prints an empty value as an
        // empty line and never says "ECHO is off". The file is for Windows, hence CR LF.
        return "@echo off & setlocal EnableDelayedExpansion\r\n"
               "echo(!SSH_TUNNEL_SECRET!\r\n";
    }
    // The value is printf's argument, never its format, and is quoted: nothing is split,
    // expanded or interpreted, and no line end is added.
    return "#!/bin/sh\n"
           "printf '%s' \"$SSH_TUNNEL_SECRET\"\n";
}

std::string AskpassScript::fileName(Variant variant, std::uint64_t number) {
    return "velkorin-askpass-" + std::to_string(number) +
           (variant == Variant::Batch ? ".bat" : ".sh");
}

std::string writeAskpassScript() {
    return writeAskpassScript(strongRandomNumber);
}

std::string writeAskpassScript(const std::function<std::uint64_t()>& drawNumber) {
    const AskpassScript::Variant variant = AskpassScript::variantFor(platform::osName());
    const std::string content = AskpassScript::content(variant);
    const std::string dir = platform::tempDirectory();
    for (;;) {
        const std::string path =
            platform::joinPath(dir, AskpassScript::fileName(variant, drawNumber()));
        if (platform::createNewPrivateFile(path, content, platform::Executable::yes)) {
            return path;
        }
    }
}

}  // namespace velkorin
