#include "cli/option_rules.hpp"

#include <set>
#include <string_view>

#include "cli/decimal.hpp"

namespace velkorin::option_rules {
namespace {

// Stands for "given without a value"; no argument can hold a lone U+0001 by accident.
const std::string PROMPT_SENTINEL = "\x01";

// True when the argument is itself one of the command's options: its name, a long name with an
// attached value, or a short name with a value joined to it.
bool namesAnOption(const CLI::App& app, std::string_view arg) {
    for (const CLI::Option* opt : app.get_options()) {
        for (const std::string& name : opt->get_lnames()) {
            std::string longName = "--" + name;
            if (arg == longName || arg.starts_with(longName + "=")) {
                return true;
            }
        }
        for (const std::string& name : opt->get_snames()) {
            if (arg.starts_with("-" + name)) {
                return true;
            }
        }
    }
    return false;
}

// The parser always takes the next argument as the value of an option that needs one, even when
// it is another option of the command; this turns that into the error it should be.
CLI::Validator notAnOptionName(const CLI::App& app) {
    return CLI::Validator(
        [&app](std::string& value) -> std::string {
            if (namesAnOption(app, value)) {
                return "Missing value (" + value + " is an option)";
            }
            return {};
        },
        "", "value");
}

// The parser's own integer conversion also reads octal and hexadecimal and skips spaces.
CLI::Validator decimalInt32() {
    return CLI::Validator(
        [](std::string& value) -> std::string {
            if (!parseDecimalInt32(value)) {
                return "Value " + value + " is not a decimal integer in the 32-bit range";
            }
            return {};
        },
        "", "int32");
}

CLI::Option* valueOption(CLI::App& app, const std::string& names, const std::string& field,
                         std::function<void(const std::string&)> store) {
    return app.add_option_function<std::string>(names, std::move(store))
        ->type_name("<" + field + ">")
        ->check(notAnOptionName(app));
}

CLI::Option* integerOption(CLI::App& app, const std::string& names, const std::string& field,
                           std::function<void(std::int32_t)> store) {
    return valueOption(app, names, field,
                       [store = std::move(store)](const std::string& value) {
                           store(*parseDecimalInt32(value));
                       })
        ->check(decimalInt32());
}

void collectValueOptionNames(const CLI::App& app, std::set<std::string>& names) {
    for (const CLI::Option* opt : app.get_options()) {
        if (opt->get_items_expected_max() > 0) {
            for (const std::string& name : opt->get_lnames()) {
                names.insert("--" + name + "=");
            }
        }
    }
    for (const CLI::App* sub : app.get_subcommands({})) {
        collectValueOptionNames(*sub, names);
    }
}

}  // namespace

CLI::Option* text(CLI::App& app, const std::string& names, const std::string& field,
                  std::optional<std::string>& target) {
    return valueOption(app, names, field, [&target](const std::string& v) { target = v; });
}

CLI::Option* requiredText(CLI::App& app, const std::string& names, const std::string& field,
                          std::string& target) {
    return valueOption(app, names, field, [&target](const std::string& v) { target = v; })
        ->required();
}

CLI::Option* integer(CLI::App& app, const std::string& names, const std::string& field,
                     std::int32_t& target) {
    return integerOption(app, names, field, [&target](std::int32_t v) { target = v; });
}

CLI::Option* requiredInteger(CLI::App& app, const std::string& names, const std::string& field,
                             std::int32_t& target) {
    return integer(app, names, field, target)->required();
}

CLI::Option* optionalInteger(CLI::App& app, const std::string& names, const std::string& field,
                             std::optional<std::int32_t>& target) {
    return integerOption(app, names, field, [&target](std::int32_t v) { target = v; });
}

CLI::Option* splitList(CLI::App& app, const std::string& names, const std::string& field,
                       std::optional<std::vector<std::string>>& target) {
    return app
        .add_option_function<std::vector<std::string>>(
            names,
            [&target](const std::vector<std::string>& values) {
                std::vector<std::string> parts;
                for (const std::string& value : values) {
                    for (std::string& part : splitAtCommas(value)) {
                        parts.push_back(std::move(part));
                    }
                }
                target = std::move(parts);
            })
        ->type_name("<" + field + ">")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->check(notAnOptionName(app));
}

CLI::Option* flag(CLI::App& app, const std::string& names, bool& target) {
    return app.add_flag(names, target)->disable_flag_override();
}

CLI::Option* interactiveText(CLI::App& app, const std::string& names, const std::string& field,
                             std::optional<std::string>& target,
                             std::vector<PendingPrompt>& pending) {
    std::string longName = names.substr(names.find("--"));
    longName = longName.substr(0, longName.find(','));
    return app
        .add_option_function<std::string>(names,
                                          [&target, &pending, longName](const std::string& value) {
                                              if (value == PROMPT_SENTINEL) {
                                                  pending.push_back({longName, &target});
                                              } else {
                                                  target = value;
                                              }
                                          })
        ->type_name("<" + field + ">")
        ->expected(0, 1)
        ->default_str(PROMPT_SENTINEL);
}

std::vector<std::string> splitAtCommas(const std::string& value) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t comma = value.find(',', start);
        if (comma == std::string::npos) {
            parts.push_back(value.substr(start));
            return parts;
        }
        parts.push_back(value.substr(start, comma - start));
        start = comma + 1;
    }
}

std::vector<std::string> detachEmptyValues(const CLI::App& root, std::vector<std::string> args) {
    std::set<std::string> attachedForms;
    collectValueOptionNames(root, attachedForms);
    std::vector<std::string> out;
    out.reserve(args.size());
    for (std::string& arg : args) {
        if (attachedForms.contains(arg)) {
            arg.pop_back();
            out.push_back(std::move(arg));
            out.emplace_back();
        } else {
            out.push_back(std::move(arg));
        }
    }
    return out;
}

}  // namespace velkorin::option_rules
