#pragma once

#include <CLI/CLI.hpp>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands/agent.hpp"
#include "cli/commands/tunnel.hpp"
#include "cli/option_rules.hpp"
#include "cli/velkorin_cli.hpp"

namespace velkorin {

// The parser's tree of command objects. It owns every command object below its top and knows
// which object each command word selects.
class CommandTree {
  public:
    // The whole tree on the root object.
    explicit CommandTree(VelkorinCli& root);
    // A group as a top-level command of its own, with its subcommand objects made anew: its
    // usage help then names the group word alone.
    explicit CommandTree(VelkorinCli::TunnelCommand& group);
    explicit CommandTree(VelkorinCli::AgentCommand& group);

    CommandTree(const CommandTree&) = delete;
    CommandTree& operator=(const CommandTree&) = delete;

    // Parses the arguments and runs the deepest command named; returns the exit code: the
    // command's, 1 after the execution-error handler, 2 for arguments that do not parse, 0 after
    // help or version text.
    int execute(const std::vector<std::string>& args);

    // The parse alone: the command to run with its fields filled, or none and the exit code of
    // a parse that ended with help or version text (0) or an error (2), already printed.
    struct Parsed {
        Command* command = nullptr;
        int exitCode = 0;
    };
    Parsed parse(const std::vector<std::string>& args);

    // The usage help of the top command.
    std::string usageHelp() const;

  private:
    CommandTree(const std::string& description, const std::string& word);

    template <typename T>
    T& make();

    void declareRoot(VelkorinCli& root);
    void declareTunnel(CLI::App& app, VelkorinCli::TunnelCommand& group);
    void declareAgent(CLI::App& app, VelkorinCli::AgentCommand& group);
    CLI::App& subcommand(CLI::App& parent, const std::string& word, const std::string& description,
                         Command& command, bool standardOptions);

    int reportParseError(const CLI::ParseError& error);
    bool askPendingValues();

    std::unique_ptr<CLI::App> app_;
    std::vector<std::unique_ptr<Command>> owned_;
    std::map<const CLI::App*, Command*> commands_;
    std::vector<option_rules::PendingPrompt> pendingPrompts_;
};

}  // namespace velkorin
