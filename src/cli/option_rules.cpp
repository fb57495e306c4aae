#include "cli/option_rules.hpp"

#include <optional>
#include <string_view>

#include "cli/decimal.hpp"

namespace velkorin::option_rules {
namespace {

// Stands for "given without a value"; no argument can hold a lone U+0001 by accident.
const std::string PROMPT_SENTINEL = "\x01";

// Leads a text that markLiterals passes on to be taken as it is; U+0002 starts no typed argument.
const std::string LITERAL_MARK = "\x02";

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
// it is another option of the command; this turns that into the error it should be. A value that
// markLiterals marked is a value whatever it looks like: only the mark goes. As a transform it runs
// first, before the other checks see the value.
CLI::Validator notAnOptionName(const CLI::App& app) {
    return CLI::Validator(
        [&app](std::string& value) -> std::string {
            if (value.starts_with(LITERAL_MARK)) {
                value.erase(0, LITERAL_MARK.size());
            } else if (namesAnOption(app, value)) {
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
        ->transform(notAnOptionName(app));
}

CLI::Option* integerOption(CLI::App& app, const std::string& names, const std::string& field,
                           std::function<void(std::int32_t)> store) {
    return valueOption(app, names, field,
                       [store = std::move(store)](const std::string& value) {
                           store(*parseDecimalInt32(value));
                       })
        ->check(decimalInt32());
}

// An argument that names an option of the command, split into the name and the value attached to
// it with "=" (or, for a short name, joined to it); no option when it names none.
struct OptionWord {
    const CLI::Option* option = nullptr;
    std::string name;
    std::optional<std::string> attached;
};

OptionWord optionWord(const CLI::App& app, const std::string& arg) {
    OptionWord word;
    if (arg.starts_with("--")) {
        const std::size_t equals = arg.find('=');
        word.name = arg.substr(0, equals);
        if (equals != std::string::npos) {
            word.attached = arg.substr(equals + 1);
        }
    } else if (arg.size() > 1 && arg[0] == '-') {
        word.name = arg.substr(0, 2);
        if (arg.size() > 2) {
            word.attached = arg.substr(arg[2] == '=' ? 3 : 2);
        }
    } else {
        return word;
    }
    word.option = app.get_option_no_throw(word.name);
    return word;
}

// The option's name with a value attached to it that the parser takes as it is.
std::string withLiteral(const std::string& name, const std::string& value) {
    return name + (name.starts_with("--") ? "=" : "") + LITERAL_MARK + value;
}

const CLI::App* subcommandNamed(const CLI::App& app, const std::string& word) {
    for (const CLI::App* sub : app.get_subcommands({})) {
        if (sub->check_name(word)) {
            return sub;
        }
    }
    return nullptr;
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
        ->transform(notAnOptionName(app));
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
        ->default_str(PROMPT_SENTINEL)
        ->transform(notAnOptionName(app));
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

std::vector<std::string> markLiterals(const CLI::App& top, const std::vector<std::string>& args) {
    // Follows the parser from command word to command word, so that only the options of the
    // command that is being parsed are looked at, and skips the values that it will take.
    const CLI::App* app = &top;
    std::vector<std::string> out;
    out.reserve(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--" || arg == "++") {
            out.push_back(LITERAL_MARK + arg);
            continue;
        }
        if (const CLI::App* sub = subcommandNamed(*app, arg)) {
            app = sub;
            out.push_back(arg);
            continue;
        }
        const OptionWord word = optionWord(*app, arg);
        const bool takesValue = word.option != nullptr && word.option->get_items_expected_max() > 0;
        // The flags declared by flag(), not help and version: the parser refuses a marked value.
        const bool ownFlag = word.option != nullptr && word.option->get_disable_flag_override() &&
                             word.name.starts_with("--");
        if (word.attached && (takesValue || ownFlag)) {
            out.push_back(withLiteral(word.name, *word.attached));
            continue;
        }
        out.push_back(arg);
        if (!takesValue || i + 1 == args.size()) {
            continue;
        }
        if (word.option->get_items_expected_min() > 0) {
            // The parser takes it whatever it is; notAnOptionName judges it.
            out.push_back(args[++i]);
        } else if (!namesAnOption(*app, args[i + 1])) {
            out.back() = withLiteral(word.name, args[++i]);
        }
    }
    return out;
}

std::string asTyped(std::string arg) {
    if (arg.starts_with(LITERAL_MARK)) {
        arg.erase(0, LITERAL_MARK.size());
    }
    return arg;
}

}  // namespace velkorin::option_rules
