#include <string>
#include <vector>

#include "platform/entry.hpp"
#include "platform/wide_text.hpp"

// Linked with -municode: the arguments arrive as UTF-16, never through the ANSI code page, which
// would turn every character outside it into '?'.
extern "C" int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        arguments.push_back(velkorin::platform::toUtf8(argv[i]));
    }
    std::vector<char*> pointers;
    pointers.reserve(arguments.size() + 1);
    for (std::string& argument : arguments) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    return velkorin::platform::programMain(argc, pointers.data());
}
