#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace velkorin {

// The usage help of a command, ANSI-styled whatever the stream: the synopsis "Usage: " with the
// command's path, its options and [COMMAND] for a group; the description; one row per option
// with its names, value label and description; and the subcommands under "Commands:". Command
// names are bold, option names yellow, value labels italic.
class HelpFormatter : public CLI::Formatter {
  public:
    std::string make_help(const CLI::App* app, std::string name,
                          CLI::AppFormatMode mode) const override;
};

}  // namespace velkorin
