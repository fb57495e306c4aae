#include <gtest/gtest.h>

#include "cli/env_text.hpp"
#include "cli/velkorin_cli.hpp"

namespace velkorin {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

Entries parse(const std::vector<std::string>& lines) {
    EnvMap map;
    for (const auto& line : lines) {
        VelkorinCli::parseEnvLine(map, line);
    }
    return map.entries();
}

TEST(ParseEnvLine, LinesBecomeEntries) {
    struct Case {
        std::string line;
        Entries entries;
    };
    const Case cases[] = {
        {"KEY=value", {{"KEY", "value"}}},
        {"  KEY  =  value  ", {{"KEY", "value"}}},
        {"\tKEY=value\x01", {{"KEY", "value"}}},  // trimming takes every code up to U+0020
        {"KEY=\xC2\xA0value\xC2\xA0", {{"KEY", "\xC2\xA0value\xC2\xA0"}}},  // U+00A0 stays
        {"KEY=", {{"KEY", ""}}},
        {"KEY=a=b", {{"KEY", "a=b"}}},
        {"KEY=v # not a comment", {{"KEY", "v # not a comment"}}},
        {"export KEY=v", {{"export KEY", "v"}}},
        {"MY KEY=v", {{"MY KEY", "v"}}},
        {"#KEY=v", {}},
        {"   # comment", {}},
        {"", {}},
        {"   ", {}},
        {"\xE2\x80\x83", {}},  // an em space alone is blank
        {"no equals sign", {}},
        {"=value", {}},
        {"  =value", {}},
        {"\xEF\xBB\xBFKEY=v", {{"\xEF\xBB\xBFKEY", "v"}}},  // a BOM stays in the key
        {"\xEF\xBB\xBF#K=v", {{"\xEF\xBB\xBF#K", "v"}}},    // no comment behind a BOM
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse({c.line}), c.entries) << "[" << c.line << "]";
    }
}

TEST(ParseEnvLine, TheBomCommentIsNoComment) {
    // Without "=" the line is ignored even though its "#" is hidden behind the BOM.
    EXPECT_EQ(parse({"\xEF\xBB\xBF#comment"}), Entries{});
}

TEST(ParseEnvLine, QuotesGoInTheirOrder) {
    struct Case {
        std::string value;
        std::string result;
    };
    const Case cases[] = {
        {R"("v")", "v"},
        {R"('"v"')", R"("v")"},  // double inside single: only the single ones go
        {R"("'v'")", "v"},       // single inside double: both pairs go
        {R"("v')", "v"},         // double at the start, single at the end
        {R"(""v"")", R"("v")"},  // one of each at each end
        {R"(")", ""},            // a lone double quote
        {R"(')", ""},
        {R"('v")", "v"},          // the double at the end goes first, then the single at the start
        {R"("  v  ")", "  v  "},  // white space inside the quotes stays
        {R"(v")", "v"},
        {R"(a"b)", R"(a"b)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse({"K=" + c.value}), (Entries{{"K", c.result}})) << c.value;
    }
}

TEST(ParseEnvLine, ARepeatedKeyKeepsItsPlaceAndTakesTheLaterValue) {
    EXPECT_EQ(parse({"A=1", "B=2", "A=3"}), (Entries{{"A", "3"}, {"B", "2"}}));
}

TEST(NormalizeUrl, RemovesExactlyOneTrailingSlash) {
    EXPECT_EQ(VelkorinCli::normalizeUrl("http://h/"), "http://h");
    EXPECT_EQ(VelkorinCli::normalizeUrl("http://h//"), "http://h/");
    EXPECT_EQ(VelkorinCli::normalizeUrl("http://h"), "http://h");
    EXPECT_EQ(VelkorinCli::normalizeUrl("/"), "");
    EXPECT_EQ(VelkorinCli::normalizeUrl(" http://h/ "), " http://h/ ");
}

class Lookups : public ::testing::Test {
  protected:
    void SetUp() override { saved_ = VelkorinCli::ENV; }
    void TearDown() override { VelkorinCli::ENV = saved_; }
    void settings(const std::vector<std::string>& lines) {
        VelkorinCli::ENV = EnvMap();
        for (const auto& line : lines) {
            VelkorinCli::parseEnvLine(VelkorinCli::ENV, line);
        }
    }
    EnvMap saved_;
};

TEST_F(Lookups, ServerUrlFromOptionThenSettingThenDefault) {
    VelkorinCli root;
    settings({});
    EXPECT_EQ(root.resolvedServer(), VelkorinCli::DEFAULT_SERVER_URL);
    settings({"VELKORIN_SERVER_URL=http://set//"});
    EXPECT_EQ(root.resolvedServer(), "http://set/");
    root.serverUrl = "http://opt/";
    EXPECT_EQ(root.resolvedServer(), "http://opt");
    root.serverUrl = " \t";  // blank option falls through
    EXPECT_EQ(root.resolvedServer(), "http://set/");
    settings({"VELKORIN_SERVER_URL=\"  \""});  // blank inside quotes
    EXPECT_EQ(root.resolvedServer(), VelkorinCli::DEFAULT_SERVER_URL);
    settings({"VELKORIN_SERVER_URL=\" http://spaced \""});
    root.serverUrl.reset();
    EXPECT_EQ(root.resolvedServer(), " http://spaced ");
}

TEST_F(Lookups, SshHostAndPort) {
    VelkorinCli root;
    settings({});
    EXPECT_EQ(root.resolvedSshHost(), VelkorinCli::DEFAULT_SSH_HOST);
    EXPECT_EQ(root.resolvedSshPort(), 2222);
    settings({"VELKORIN_SSH_HOST=\" ssh.host \""});
    EXPECT_EQ(root.resolvedSshHost(), " ssh.host ");

    struct Case {
        std::string value;
        std::int32_t port;
    };
    const Case cases[] = {
        {"2200", 2200},
        {"\"  2200  \"", 2200},
        {"70000", 70000},
        {"0", 0},
        {"-1", -1},
        {"+22", 22},
        {"22a", 2222},
        {"22.0", 2222},
        {"2147483648", 2222},
        {"", 2222},
        {"\"\"", 2222},
        {"0x16", 2222},
        {"2147483647", INT32_MAX},
    };
    for (const Case& c : cases) {
        settings({"VELKORIN_SSH_PORT=" + c.value});
        EXPECT_EQ(root.resolvedSshPort(), c.port) << c.value;
    }
}

}  // namespace
}  // namespace velkorin

namespace velkorin {
namespace {

TEST(ParseEnvText, SplitsAtLfCrAndCrLf) {
    using Entries = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        std::string content;
        Entries entries;
    };
    const Case cases[] = {
        {"A=1\nB=2", {{"A", "1"}, {"B", "2"}}},
        {"A=1\rB=2\r", {{"A", "1"}, {"B", "2"}}},
        {"A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
        {"A=1\n\r\nB=2", {{"A", "1"}, {"B", "2"}}},
        {"A=1\r\rB=2", {{"A", "1"}, {"B", "2"}}},
        {"A=x\xe2\x80\xa8y", {{"A", "x\xe2\x80\xa8y"}}},  // U+2028 is no line break here
        {"", {}},
        {"\n\n", {}},
    };
    for (const Case& c : cases) {
        EnvMap map;
        parseEnvText(map, c.content);
        EXPECT_EQ(map.entries(), c.entries) << c.content;
    }
}

}  // namespace
}  // namespace velkorin
