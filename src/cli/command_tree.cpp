/*
 * Builds the CLI11 tree for the whole program or for a single command group and binds options to
 * fields of the command objects, so that a parse fills those fields directly. The command objects
 * below the top are made and owned here, while the top object belongs to the caller and must
 * outlive the tree. Each app is also mapped to its command, and the execution step uses that map
 * to find what to run.
 */
#include "cli/command_tree.hpp"

#include "cli/commands/account.hpp"
#include "cli/help_formatter.hpp"

namespace velkorin {
namespace {

namespace rules = option_rules;

const std::string HELP_NAMES = "-h,--help";
const std::string HELP_DESCRIPTION = "Show this help message and exit.";
const std::string VERSION_NAMES = "-V,--version";
const std::string VERSION_DESCRIPTION = "Print version information and exit.";
const std::string ROOT_VERSION = "velkorin-cli 1.0.0";

// Only the root passes a version text. The others pass an empty one, so -V is accepted there,
// prints nothing and still ends the parse with exit code 0.
void standardOptions(CLI::App& app, const std::string& versionText) {
    app.set_help_flag(HELP_NAMES, HELP_DESCRIPTION);
    app.set_version_flag(VERSION_NAMES, versionText, VERSION_DESCRIPTION);
}

}  // namespace

// The public constructors delegate to this one, so the formatter is set before a subcommand is
// added. That order matters: a CLI11 subcommand copies its parent's formatter when it is created.
CommandTree::CommandTree(const std::string& description, const std::string& word)
    : app_(std::make_unique<CLI::App>(description, word)) {
    app_->formatter(std::make_shared<HelpFormatter>());
}

CommandTree::CommandTree(VelkorinCli& root) : CommandTree("Velkorin tunnel client.", "velkorin") {
    declareRoot(root);
}

CommandTree::CommandTree(VelkorinCli::TunnelCommand& group)
    : CommandTree("Manage tunnel routes.", "tunnel") {
    // declareTunnel() leaves the help and version flags to its caller. Under the root,
    // subcommand() adds them; here the group is the top itself.
    standardOptions(*app_, "");
    declareTunnel(*app_, group);
}

CommandTree::CommandTree(VelkorinCli::AgentCommand& group)
    : CommandTree("Manage distributed tunnel agent nodes.", "agent") {
    standardOptions(*app_, "");
    declareAgent(*app_, group);
}

// Creates a command object that lives as long as the tree. owned_ holds pointers, so the returned
// reference, and the option fields bound through it, stay valid when the vector grows.
template <typename T>
T& CommandTree::make() {
    auto object = std::make_unique<T>();
    T& ref = *object;
    owned_.push_back(std::move(object));
    return ref;
}

// Adds a command word below the parent and records which object it selects. The app belongs to the
// parent app, and its address is the key under which parse() later looks up the command.
CLI::App& CommandTree::subcommand(CLI::App& parent, const std::string& word,
                                  const std::string& description, Command& command,
                                  bool withStandardOptions) {
    CLI::App* app = parent.add_subcommand(word, description);
    if (withStandardOptions) {
        standardOptions(*app, "");
    } else {
        // A CLI11 subcommand inherits its parent's help flag, so skipping the standard options is
        // not enough: the call without a name removes the inherited flag.
        app->set_help_flag();
    }
    commands_[app] = &command;
    return *app;
}

void CommandTree::declareRoot(VelkorinCli& root) {
    CLI::App& app = *app_;
    commands_[&app] = &root;
    standardOptions(app, ROOT_VERSION);
    // No subcommand is valid too: the bare program then selects the root's own command object.
    app.require_subcommand(0, 1);
    rules::text(app, "--server", "serverUrl", root.serverUrl)
        ->description("Tunnel server base URL.");

    auto& login = make<VelkorinCli::LoginCommand>();
    login.parent = &root;
    CLI::App& loginApp = subcommand(
        app, "login", "Login with IAM username and personal access token.", login, false);
    rules::text(loginApp, "-u,--username", "username", login.username);
    rules::text(loginApp, "-t,--token", "token", login.token);

    auto& logout = make<VelkorinCli::LogoutCommand>();
    logout.parent = &root;
    subcommand(app, "logout", "Remove the saved local session.", logout, false);

    auto& status = make<VelkorinCli::StatusCommand>();
    status.parent = &root;
    subcommand(app, "status", "Show the saved local session.", status, false);

    auto& tunnel = make<VelkorinCli::TunnelCommand>();
    tunnel.parent = &root;
    declareTunnel(subcommand(app, "tunnel", "Manage tunnel routes.", tunnel, true), tunnel);

    auto& agent = make<VelkorinCli::AgentCommand>();
    // The agent subcommands reach the root through agentCmd->parent, so this link must be set
    // before one of them runs. The constructor for a standalone group leaves the parent as the
    // caller set it.
    agent.parent = &root;
    declareAgent(subcommand(app, "agent", "Manage distributed tunnel agent nodes.", agent, true),
                 agent);
}

void CommandTree::declareTunnel(CLI::App& app, VelkorinCli::TunnelCommand& group) {
    using Tunnel = VelkorinCli::TunnelCommand;
    // Under the root, subcommand() has already stored this same pair; for a standalone group this
    // is its only registration.
    commands_[&app] = &group;
    app.require_subcommand(0, 1);

    auto& open = make<Tunnel::OpenCommand>();
    open.tunnel = &group;
    CLI::App& openApp = subcommand(
        app, "open", "Create a tunnel AND start SSH. Stays alive until Ctrl-C.", open, true);
    rules::requiredText(openApp, "-t,--tunnel-name", "subdomain", open.subdomain);
    rules::requiredInteger(openApp, "-p,--local-port", "localPort", open.localPort);
    rules::optionalInteger(openApp, "--route-count", "routeCount", open.routeCount);
    rules::splitList(openApp, "--route-key", "routeKeys", open.routeKeys);
    rules::flag(openApp, "--basic-auth", open.basicAuth);
    rules::text(openApp, "--auth-username", "authUsername", open.authUsername);
    // An entry in pendingPrompts_ points at the field to fill, and askPendingValues() writes the
    // typed value there once the parse has succeeded. The command object must therefore not move
    // in between.
    rules::interactiveText(openApp, "--auth-password", "authPassword", open.authPassword,
                           pendingPrompts_);
    rules::flag(openApp, "--no-reconnect", open.noReconnect);

    auto& create = make<Tunnel::CreateCommand>();
    create.tunnel = &group;
    CLI::App& createApp =
        subcommand(app, "create", "Register a tunnel without starting SSH.", create, true);
    // The field has the same name as in open, but the option differs: --tunnel-name there,
    // --subdomain here.
    rules::requiredText(createApp, "-s,--subdomain", "subdomain", create.subdomain);
    rules::requiredInteger(createApp, "-p,--local-port", "localPort", create.localPort);
    rules::optionalInteger(createApp, "--route-count", "routeCount", create.routeCount);
    rules::splitList(createApp, "--route-key", "routeKeys", create.routeKeys);
    rules::flag(createApp, "--basic-auth", create.basicAuth);
    rules::text(createApp, "--auth-username", "authUsername", create.authUsername);
    rules::interactiveText(createApp, "--auth-password", "authPassword", create.authPassword,
                           pendingPrompts_);

    auto& connect = make<Tunnel::ConnectCommand>();
    connect.tunnel = &group;
    CLI::App& connectApp =
        subcommand(app, "connect", "Start SSH for an existing tunnel. Stays alive until Ctrl-C.",
                   connect, true);
    rules::requiredText(connectApp, "--tunnel-name", "tunnelName", connect.tunnelName);
    rules::requiredText(connectApp, "--keygen", "keygen", connect.keygen);
    rules::requiredInteger(connectApp, "-p,--local-port", "localPort", connect.localPort);
    rules::flag(connectApp, "--no-reconnect", connect.noReconnect);

    auto& list = make<Tunnel::ListCommand>();
    list.tunnel = &group;
    subcommand(app, "list", "List tunnels owned by the logged-in user.", list, true);

    auto& active = make<Tunnel::ActiveCommand>();
    active.tunnel = &group;
    subcommand(app, "active", "List active in-memory tunnels on the server.", active, true);

    auto& disconnect = make<Tunnel::DisconnectCommand>();
    disconnect.tunnel = &group;
    CLI::App& disconnectApp =
        subcommand(app, "disconnect", "Disconnect and deactivate a tunnel.", disconnect, true);
    rules::requiredText(disconnectApp, "--tunnel-name", "tunnelName", disconnect.tunnelName);
    rules::requiredText(disconnectApp, "--keygen", "keygen", disconnect.keygen);
}

void CommandTree::declareAgent(CLI::App& app, VelkorinCli::AgentCommand& group) {
    using Agent = VelkorinCli::AgentCommand;
    commands_[&app] = &group;
    app.require_subcommand(0, 1);

    auto& reg = make<Agent::RegisterCommand>();
    reg.agentCmd = &group;
    CLI::App& registerApp =
        subcommand(app, "register", "Register this machine as an agent node.", reg, true);
    rules::text(registerApp, "--node-id", "nodeId", reg.nodeId);
    rules::text(registerApp, "--host", "host", reg.host);
    // Not required, unlike the ports of the tunnel commands: the field starts at 8080, which is
    // registered when no port is given.
    rules::integer(registerApp, "--port", "port", reg.port);

    auto& heartbeat = make<Agent::HeartbeatCommand>();
    heartbeat.agentCmd = &group;
    CLI::App& heartbeatApp =
        subcommand(app, "heartbeat", "Send a heartbeat for a registered node.", heartbeat, true);
    rules::requiredText(heartbeatApp, "--node-id", "nodeId", heartbeat.nodeId);
    // Without --loop the field stays empty, and the command sends a single heartbeat.
    rules::optionalInteger(heartbeatApp, "--loop", "loopSeconds", heartbeat.loopSeconds)
        ->description("Send every N seconds continuously.");

    auto& allocate = make<Agent::AllocateCommand>();
    allocate.agentCmd = &group;
    subcommand(app, "allocate", "Allocate an available agent node.", allocate, true);
}

std::string CommandTree::usageHelp() const {
    return app_->help();
}

}  // namespace velkorin
