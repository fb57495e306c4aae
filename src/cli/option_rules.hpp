#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The option kinds of the command tree, declared on the parser with its own hooks (validators,
// callbacks, type names) so that every option follows the same rules.
namespace velkorin::option_rules {

// A text option; the field is set only when the option is given.
CLI::Option* text(CLI::App& app, const std::string& names, const std::string& field,
                  std::optional<std::string>& target);
CLI::Option* requiredText(CLI::App& app, const std::string& names, const std::string& field,
                          std::string& target);

// A decimal 32-bit integer option.
CLI::Option* integer(CLI::App& app, const std::string& names, const std::string& field,
                     std::int32_t& target);
CLI::Option* requiredInteger(CLI::App& app, const std::string& names, const std::string& field,
                             std::int32_t& target);
CLI::Option* optionalInteger(CLI::App& app, const std::string& names, const std::string& field,
                             std::optional<std::int32_t>& target);

// A list of texts: one value per occurrence, each split at every ",".
CLI::Option* splitList(CLI::App& app, const std::string& names, const std::string& field,
                       std::optional<std::vector<std::string>>& target);

// A flag: takes no value; given, it sets the field to true.
CLI::Option* flag(CLI::App& app, const std::string& names, bool& target);

// A text option whose value may be left out; then it is asked for before the command runs.
struct PendingPrompt {
    std::string optionName;
    std::optional<std::string>* target;
};
CLI::Option* interactiveText(CLI::App& app, const std::string& names, const std::string& field,
                             std::optional<std::string>& target,
                             std::vector<PendingPrompt>& pending);

// Splits at every ",", keeping empty parts.
std::vector<std::string> splitAtCommas(const std::string& value);

// The one step before the parser, for what its hooks cannot see: whether a value was attached or
// came as the next argument, and which command's options an argument is judged against.
// - A value attached with "=" (to a long or a short name, empty or not) or joined to a short name
//   is a value whatever it looks like; attached to a flag, any value is refused.
// - An option whose value may be left out takes the next argument as its value unless that names
//   an option of the command; then it has none and is asked for.
// - A lone "--" or "++" is a surplus word like any other, not the end of the options or of a
//   subcommand.
// Such texts go on with a mark that makes the parser take them as they are; the options' first
// check and the surplus-argument message take it off again.
std::vector<std::string> markLiterals(const CLI::App& top, const std::vector<std::string>& args);

// The argument as it was typed, without the mark of markLiterals.
std::string asTyped(std::string arg);

}  // namespace velkorin::option_rules
