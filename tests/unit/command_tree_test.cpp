/*
 * Checks how a command line becomes a selected command with its fields filled in, or a refusal.
 * Each test builds a ParsedTree, which parses in its constructor while both output streams are
 * captured, then casts the selected command to the expected type and looks at its fields. The
 * larger tables go through Reader functions that turn a field of whatever type into text. A
 * refused line leaves no command and exit code 2; help and version leave no command and exit code
 * 0.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "cli/command_tree.hpp"
#include "cli/commands/account.hpp"
#include "support/capture.hpp"

namespace velkorin {
namespace {

using Tunnel = VelkorinCli::TunnelCommand;
using Agent = VelkorinCli::AgentCommand;

// Parses in-process and hands back the selected command, or null for help, version and errors,
// with what the parse wrote on each stream.
class ParsedTree {
  public:
    // The captures are nested: the inner one fills err_ while the outer action runs, and the outer
    // one returns what went to standard output. One parse thus gives both texts separately.
    explicit ParsedTree(std::vector<std::string> args) {
        out_ = testing::captureStdout(
            [&] { err_ = testing::captureStderr([&] { parsed_ = tree_.parse(args); }); });
    }
    template <typename T>
    T* as() const {
        // Null when nothing was selected or when the selected command is of another type. With the
        // base class Command as T, null means that nothing was selected at all, which is how the
        // tests for refused lines use it.
        return dynamic_cast<T*>(parsed_.command);
    }
    int exitCode() const { return parsed_.exitCode; }
    const VelkorinCli& root() const { return root_; }
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

  private:
    // root_ has to stay above tree_, which is built from it: members are initialised in the order
    // of their declaration.
    VelkorinCli root_;
    CommandTree tree_{root_};
    CommandTree::Parsed parsed_;
    std::string out_;
    std::string err_;
};

std::string joined(const std::vector<std::string>& args) {
    std::string text;
    for (const auto& a : args)
        text += a + " ";
    return text;
}

// A field as text, to compare the values of different types in one table.
std::string text(const std::string& value) {
    // The quotes keep an empty string ("\"\"") and the word none ("\"none\"") apart from an
    // optional without a value, which is written as a bare none.
    return "\"" + value + "\"";
}
std::string text(const std::optional<std::string>& value) {
    return value ? text(*value) : "none";
}
std::string text(std::int32_t value) {
    return std::to_string(value);
}
// A string literal passed to text() would land here, since a pointer converts to bool before it
// converts to std::string. Pass a std::string instead.
std::string text(bool value) {
    return value ? "true" : "false";
}
std::string text(const std::optional<std::vector<std::string>>& value) {
    if (!value) {
        return "none";
    }
    // Each item is quoted and closed with a semicolon, so {"a", "b"} reads "a";"b"; and differs
    // from the single item "a,b". A list that is present but empty gives an empty text, not none.
    std::string list;
    for (const auto& item : *value)
        list += text(item) + ";";
    return list;
}

// Reads one field of the selected command; "not selected" when another command (or none) was.
using Reader = std::function<std::string(const ParsedTree&)>;
template <typename T, typename Field>
Reader field(Field T::*member) {
    // T is deduced from the member pointer, so the type that the cast asks for follows from the
    // field named in the table. The bare "not selected" cannot equal a string field's text, which
    // is in quotes.
    return [member](const ParsedTree& t) {
        const T* command = t.as<T>();
        return command == nullptr ? "not selected" : text(command->*member);
    };
}
// The server address is a field of the root, so it is read without a cast and whichever command
// was selected.
const Reader SERVER = [](const ParsedTree& t) { return text(t.root().serverUrl); };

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
    // The links lead from the subcommand to its group and on to the root, where options such as
    // the server address are kept.
    ASSERT_NE(open->tunnel, nullptr);
    EXPECT_EQ(open->tunnel->parent, &t.root());
}

TEST(CommandTree, ValuesAreTakenAsTyped) {
    // Covers several spellings at once: "-p-1" joins the value to the short name and gives -1,
    // "+7" gives 7, and "a,b" is split at the comma before "c" is added, which makes three keys.
    // The spaces around "web" stay.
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
    // An optional without a value is unequal to "", so this also shows that "--auth-username="
    // counts as given.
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

    // Once status is selected, --server is looked up among that command's own options, where it
    // does not exist.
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
    // An empty node id is a value that was given, unlike the absent one of the plain registration
    // above.
    EXPECT_EQ(reg->nodeId, "");

    ParsedTree beat({"agent", "heartbeat", "--node-id", "edge-01", "--loop", "-5"});
    auto* heartbeat = beat.as<Agent::HeartbeatCommand>();
    ASSERT_NE(heartbeat, nullptr);
    EXPECT_EQ(heartbeat->nodeId, "edge-01");
    // The parse takes any integer that fits; it does not refuse a negative number of seconds.
    EXPECT_EQ(heartbeat->loopSeconds, -5);
}

TEST(CommandTree, GroupsAndRootSelectThemselves) {
    // A group or the root without a subcommand is no parse error. Each ParsedTree here is a
    // temporary that lasts until the end of its statement, so the pointer is only compared with
    // null and not kept.
    EXPECT_NE(ParsedTree({}).as<VelkorinCli>(), nullptr);
    EXPECT_NE(ParsedTree({"--server", "U"}).as<VelkorinCli>(), nullptr);
    EXPECT_NE(ParsedTree({"tunnel"}).as<Tunnel>(), nullptr);
    EXPECT_NE(ParsedTree({"agent"}).as<Agent>(), nullptr);
}

// Values attached with "=" (or joined to a short name) are values whatever they look like; so is a
// following argument that names no option of the command. The parse itself writes nothing.
TEST(CommandTree, ValuesReachTheCommandAsTheRulesSay) {
    using Login = VelkorinCli::LoginCommand;
    using Create = Tunnel::CreateCommand;
    using Open = Tunnel::OpenCommand;
    struct Case {
        std::vector<std::string> args;
        std::vector<std::pair<Reader, std::string>> values;
    };
    // Only the first "=" separates: "-s==web" gives "=web". Some rows read a second field to show
    // that an option name inside a value had no effect of its own: "--username=--token" sets the
    // user name and leaves the token at none.
    const Case cases[] = {
        {{"login", "-u=alice", "-t=tok"},
         {{field(&Login::username), "\"alice\""}, {field(&Login::token), "\"tok\""}}},
        {{"tunnel", "create", "-s=web", "-p=3000"},
         {{field(&Create::subdomain), "\"web\""}, {field(&Create::localPort), "3000"}}},
        {{"tunnel", "open", "-t=web", "-p=-1"},
         {{field(&Open::subdomain), "\"web\""}, {field(&Open::localPort), "-1"}}},
        {{"tunnel", "create", "-s==web", "-p", "1"}, {{field(&Create::subdomain), "\"=web\""}}},
        {{"tunnel", "create", "-s=", "-p", "1"}, {{field(&Create::subdomain), "\"\""}}},
        {{"login", "-u-tX"}, {{field(&Login::username), "\"-tX\""}}},
        {{"tunnel", "create", "-s", "web", "-p", "1", "--auth-password", "--secret"},
         {{field(&Create::authPassword), "\"--secret\""}}},
        // -t names an option of tunnel open, not of tunnel create.
        {{"tunnel", "create", "-s", "web", "-p", "1", "--auth-password", "-t"},
         {{field(&Create::authPassword), "\"-t\""}}},
        {{"tunnel", "create", "-s", "web", "-p", "1", "--auth-password", "--"},
         {{field(&Create::authPassword), "\"--\""}}},
        {{"tunnel", "create", "-s", "web", "-p", "1", "--auth-password="},
         {{field(&Create::authPassword), "\"\""}}},
        {{"tunnel", "create", "-s", "web", "-p", "1", "--auth-password=--basic-auth"},
         {{field(&Create::authPassword), "\"--basic-auth\""},
          {field(&Create::basicAuth), "false"}}},
        {{"tunnel", "create", "-s", "web", "-p", "1", "--auth-username=-pval"},
         {{field(&Create::authUsername), "\"-pval\""}}},
        {{"login", "--token=-tX"}, {{field(&Login::token), "\"-tX\""}}},
        {{"login", "--username=--token"},
         {{field(&Login::username), "\"--token\""}, {field(&Login::token), "none"}}},
        {{"tunnel", "open", "-t", "web", "-p", "1", "--route-key=--basic-auth"},
         {{field(&Open::routeKeys), "\"--basic-auth\";"}, {field(&Open::basicAuth), "false"}}},
        {{"--server=-V", "status"}, {{SERVER, "\"-V\""}}},
        // A following "--" or --foo names no option: it is the value.
        {{"--server", "--", "status"}, {{SERVER, "\"--\""}}},
        {{"login", "-u", "--foo"}, {{field(&Login::username), "\"--foo\""}}},
    };
    for (const Case& c : cases) {
        ParsedTree t(c.args);
        EXPECT_EQ(t.exitCode(), 0) << joined(c.args);
        EXPECT_EQ(t.out(), "") << joined(c.args);
        EXPECT_EQ(t.err(), "") << joined(c.args);
        for (const auto& [read, value] : c.values) {
            EXPECT_EQ(read(t), value) << joined(c.args);
        }
    }
}

TEST(CommandTree, ArgumentsThatDoNotParse) {
    // Among the reasons for refusal: 2147483648 is one above the largest 32-bit signed integer;
    // "0x10" is not decimal; "lis" and "--hel" are abbreviations, and "Status" differs in case;
    // "-t" finds an option of its own command where its value should be; a second "-t" repeats a
    // single-valued option; "b" is left over because one --route-key takes one argument.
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
        {"login", "-u", "--token", "t"},
        // "--" and "++" fit nowhere in the tree, at any level.
        {"--"},
        {"--", "status"},
        {"--", "login"},
        {"--", "tunnel"},
        {"--server", "U", "--", "status"},
        {"login", "--"},
        {"tunnel", "--"},
        {"tunnel", "--", "list"},
        {"tunnel", "list", "--"},
        {"tunnel", "open", "-t", "web", "-p", "1", "--"},
        {"agent", "--", "register"},
        {"agent", "register", "--"},
        {"tunnel", "list", "++"},
        {"login", "++"},
        // A flag takes no value, whatever the value.
        {"tunnel", "create", "-s", "web", "-p", "1", "--basic-auth=true"},
        {"tunnel", "create", "-s", "web", "-p", "1", "--basic-auth="},
        {"tunnel", "create", "-s", "web", "-p", "1", "--basic-auth=false"},
        {"tunnel", "open", "-t", "web", "-p", "1", "--no-reconnect=x"},
        {"tunnel", "connect", "--tunnel-name", "w", "--keygen", "k", "-p", "1", "--no-reconnect="},
        {"tunnel", "create", "-s", "web", "-p=abc"},
    };
    for (const auto& args : cases) {
        ParsedTree t(args);
        EXPECT_EQ(t.as<Command>(), nullptr) << joined(args);
        EXPECT_EQ(t.exitCode(), 2) << joined(args);
        EXPECT_EQ(t.out(), "") << joined(args);
        // The message opens with the escape sequences for bold and red, and it goes to standard
        // error alone, so standard output stays empty for whoever reads it.
        EXPECT_THAT(t.err(), ::testing::StartsWith("\x1b[1m\x1b[31m")) << joined(args);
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
        // "tunnel open --help" lacks the name and port that open needs, and "agent heartbeat -h"
        // lacks the node id. Exit code 0 shows that the request for help or version is met before
        // required options are checked.
        ParsedTree t(args);
        EXPECT_EQ(t.as<Command>(), nullptr) << args.back();
        EXPECT_EQ(t.exitCode(), 0) << args.back();
    }
}

}  // namespace
}  // namespace velkorin
