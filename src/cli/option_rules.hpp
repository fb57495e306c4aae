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

// The parser takes an empty attached value ("--name=") as no value at all and then eats the next
// argument. Passing such a value as a separate, empty argument keeps it attached to its option.
std::vector<std::string> detachEmptyValues(const CLI::App& root, std::vector<std::string> args);

}  // namespace velkorin::option_rules
