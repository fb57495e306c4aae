#include <gtest/gtest.h>

#include "cli/command_tree.hpp"
#include "cli/commands/account.hpp"
#include "support/capture.hpp"

namespace velkorin {
namespace {

using Tunnel = VelkorinCli::TunnelCommand;
using Agent = VelkorinCli::AgentCommand;

// Parses in-process and hands back the selected command, or null for help, version and errors.
class ParsedTree {
  public:
    explicit ParsedTree(std::vector<std::string> args) {
        testing::captureStdout([&] { parsed_ = tree_.parse(args); });
    }
    template <typename T>
    T* as() const {
        return dynamic_cast<T*>(parsed_.command);
    }
    int exitCode() const { return parsed_.exitCode; }
    const VelkorinCli& root() const { return root_; }

  private:
    VelkorinCli root_;
    CommandTree tree_{root_};
    CommandTree::Parsed parsed_;
};

TEST(CommandTree, TunnelOpenFillsItsFields) {
    ParsedTree t({"tunnel", "open", "-t", "web", "-p", "3000"});
    auto* open = t.as<Tunnel::OpenCommand>();
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->subdomain, "web");
    EXPECT_EQ(open->localPort, 3000);
    EXPECT_FALSE(open->routeCount);
    EXPECT_FALSE(open->routeKeys);
    EXPECT_FALSE(open->basicAuth);
    EXPECT_FALSE(open->noReconnect);
    EXPECT_FALSE(open->authUsername);
    EXPECT_FALSE(open->authPassword);
    ASSERT_NE(open->tunnel, nullptr);
    EXPECT_EQ(open->tunnel->parent, &t.root());
}

TEST(CommandTree, ValuesAreTakenAsTyped) {
    ParsedTree t({"tunnel", "create", "-s", " web ", "-p-1", "--route-count=+7", "--route-key",
                  "a,b", "--route-key", "c", "--basic-auth", "--auth-username=", "--auth-password",
                  "-5"});
    auto* create = t.as<Tunnel::CreateCommand>();
    ASSERT_NE(create, nullptr);
    EXPECT_EQ(create->subdomain, " web ");
    EXPECT_EQ(create->localPort, -1);
    EXPECT_EQ(create->routeCount, 7);
    EXPECT_EQ(create->routeKeys, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(create->basicAuth);
    EXPECT_EQ(create->authUsername, "");
    EXPECT_EQ(create->authPassword, "-5");
}

TEST(CommandTree, ServerBelongsToTheRootOnly) {
    ParsedTree before({"--server", "http://u", "status"});
    ASSERT_NE(before.as<VelkorinCli::StatusCommand>(), nullptr);
    EXPECT_EQ(before.root().serverUrl, "http://u");

    ParsedTree emptyAttached({"--server=", "status"});
    ASSERT_NE(emptyAttached.as<VelkorinCli::StatusCommand>(), nullptr);
    EXPECT_EQ(emptyAttached.root().serverUrl, "");

    ParsedTree after({"status", "--server", "http://u"});
    EXPECT_EQ(after.as<Command>(), nullptr);
    EXPECT_EQ(after.exitCode(), 2);
}

TEST(CommandTree, AgentDefaultsAndOptionalIntegers) {
    ParsedTree plain({"agent", "register"});
    auto* reg = plain.as<Agent::RegisterCommand>();
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(reg->port, 8080);
    EXPECT_FALSE(reg->nodeId);

    ParsedTree ported({"agent", "register", "--port", "9000", "--node-id", ""});
    reg = ported.as<Agent::RegisterCommand>();
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(reg->port, 9000);
    EXPECT_EQ(reg->nodeId, "");

    ParsedTree beat({"agent", "heartbeat", "--node-id", "edge-01", "--loop", "-5"});
    auto* heartbeat = beat.as<Agent::HeartbeatCommand>();
    ASSERT_NE(heartbeat, nullptr);
    EXPECT_EQ(heartbeat->nodeId, "edge-01");
    EXPECT_EQ(heartbeat->loopSeconds, -5);
}

TEST(CommandTree, GroupsAndRootSelectThemselves) {
    EXPECT_NE(ParsedTree({}).as<VelkorinCli>(), nullptr);
    EXPECT_NE(ParsedTree({"--server", "U"}).as<VelkorinCli>(), nullptr);
    EXPECT_NE(ParsedTree({"tunnel"}).as<Tunnel>(), nullptr);
    EXPECT_NE(ParsedTree({"agent"}).as<Agent>(), nullptr);
}

TEST(CommandTree, ArgumentsThatDoNotParse) {
    const std::vector<std::vector<std::string>> cases = {
        {"status", "-h"},
        {"login", "--help"},
        {"logout", "-V"},
        {"tunnel", "list", "extra"},
        {"tunnel", "create", "-s", "web", "-p", "abc"},
        {"tunnel", "create", "-s", "web", "-p", "0x10"},
        {"tunnel", "create", "-s", "web", "-p", "2147483648"},
        {"tunnel", "connect", "--tunnel-name", "web", "-p", "3000"},
        {"tunnel", "open", "-t", "--local-port", "3000"},
        {"tunnel", "open", "-t", "web", "-t", "web", "-p", "1"},
        {"tunnel", "open", "-t", "web", "-p", "1", "--route-key", "a", "b"},
        {"tunnel", "open", "-t", "web", "-p", "1", "--no-reconnect=false"},
        {"tunnel", "disconnect", "--tunnel-name", "a"},
        {"agent", "heartbeat"},
        {"agent", "heartbeat", "--node-id"},
        {"tunnel", "lis"},
        {"tunnel", "list", "--hel"},
        {"Status"},
        {"login", "status"},
        {"tunnel", "list", "active"},
        {"--server"},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const auto& a : args)
            joined += a + " ";
        ParsedTree t(args);
        EXPECT_EQ(t.as<Command>(), nullptr) << joined;
        EXPECT_EQ(t.exitCode(), 2) << joined;
    }
}

TEST(CommandTree, HelpAndVersionStopWithoutRequiredOptions) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--help"},
                                               {"-V"},
                                               {"tunnel", "open", "--help"},
                                               {"tunnel", "-V"},
                                               {"agent", "heartbeat", "-h"},
                                               {"tunnel", "connect", "--version"}}) {
        ParsedTree t(args);
        EXPECT_EQ(t.as<Command>(), nullptr) << args.back();
        EXPECT_EQ(t.exitCode(), 0) << args.back();
    }
}

}  // namespace
}  // namespace velkorin
