/*
 * Turns a command line into an exit code: the parse yields either a selected command or the code
 * to end with, and the command is then called with its exceptions handed to one shared handler.
 * Help and version text go to standard output, parse errors with the usage help to standard error.
 * Option values still to be typed are asked for after a successful parse and before the command
 * runs.
 */
#include <algorithm>

#include "cli/command_tree.hpp"
#include "cli/line_reader.hpp"
#include "platform/console.hpp"
#include "platform/output.hpp"
#include "term/term.hpp"

namespace velkorin {
namespace {

std::string errorStyled(std::string_view message) {
    std::string out;
    out += Term::BOLD;
    out += Term::RED;
    out += message;
    out += Term::RESET;
    out += platform::LINE_END;
    return out;
}

// Follows the first parsed subcommand at each level. The groups accept at most one, so "tunnel
// open" leads from the root to tunnel to open.
const CLI::App* deepestSelected(const CLI::App& top) {
    const CLI::App* app = &top;
    while (!app->get_subcommands().empty()) {
        app = app->get_subcommands().front();
    }
    return app;
}

}  // namespace

CommandTree::Parsed CommandTree::parse(const std::vector<std::string>& args) {
    // The parser takes its arguments last first.
    std::vector<std::string> reversed = option_rules::markLiterals(*app_, args);
    std::reverse(reversed.begin(), reversed.end());
    try {
        app_->parse(reversed);
    } catch (const CLI::CallForHelp&) {
        platform::writeStdout(app_->help());
        return {};
    } catch (const CLI::CallForVersion& version) {
        // Below the root the version text is empty, and then not even a line end is printed.
        std::string text = version.what();
        if (!text.empty()) {
            platform::writeStdout(text + std::string(platform::LINE_END));
        }
        return {};
    } catch (const CLI::Success&) {
        // CLI11 derives its help, version and success signals from ParseError, so these handlers
        // must stand before the last one, or a help request would end as an error with code 2.
        return {};
    } catch (const CLI::ParseError& error) {
        return {nullptr, reportParseError(error)};
    }
    if (!askPendingValues()) {
        return {nullptr, 2};
    }
    // at() relies on each app having been registered in commands_ when the tree was built.
    return {commands_.at(deepestSelected(*app_)), 0};
}

int CommandTree::execute(const std::vector<std::string>& args) {
    Parsed parsed = parse(args);
    if (parsed.command == nullptr) {
        return parsed.exitCode;
    }
    try {
        return parsed.command->call();
    } catch (...) {
        return VelkorinCli::handleExecutionException(std::current_exception());
    }
}

int CommandTree::reportParseError(const CLI::ParseError& error) {
    std::string message = error.what();
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        // The parser lists the surplus arguments last first; name them in the order typed.
        const std::vector<std::string> extras = app_->remaining(true);
        message = extras.size() == 1 ? "The following argument was not expected:"
                                     : "The following arguments were not expected:";
        for (const std::string& extra : extras) {
            message += " " + option_rules::asTyped(extra);
        }
    }
    // The usage help of the command in which the error occurred: help() descends into the
    // subcommands that were parsed.
    platform::writeStderr(errorStyled(message) + app_->help());
    return 2;
}

bool CommandTree::askPendingValues() {
    for (const option_rules::PendingPrompt& pending : pendingPrompts_) {
        const std::string prompt = "Enter value for " + pending.optionName + ": ";
        std::optional<std::string> value;
        if (platform::consoleAttached()) {
            value = readConsoleText(prompt, false);
        } else {
            platform::writeStdout(prompt);
            value = LineReader::standardInput().readLine();
        }
        // An empty answer is a value and is stored; only a missing one stops the asking, and
        // parse() then returns 2.
        if (!value) {
            platform::writeStderr(errorStyled("No value was entered for " + pending.optionName));
            return false;
        }
        *pending.target = std::move(*value);
    }
    return true;
}

}  // namespace velkorin
