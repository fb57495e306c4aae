#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "cli/askpass_script.hpp"
#include "platform/system_error.hpp"
#include "support/temp_dir.hpp"

namespace velkorin {
namespace {

using Variant = AskpassScript::Variant;

TEST(AskpassScript, ShellText) {
    EXPECT_EQ(AskpassScript::content(Variant::Shell),
              "#!/bin/sh\n"
              "printf '%s' \"$SSH_TUNNEL_SECRET\"\n");
}

TEST(AskpassScript, BatchText) {
    EXPECT_EQ(AskpassScript::content(Variant::Batch),
              "@echo off & setlocal EnableDelayedExpansion\r\n"
              "echo(!SSH_TUNNEL_SECRET!\r\n");
}

TEST(AskpassScript, TheVariantFollowsTheOperatingSystemName) {
    struct Case {
        std::string osName;
        Variant variant;
    };
    const Case cases[] = {
        {"Windows 10", Variant::Batch}, {"Windows Server 2022", Variant::Batch},
        {"WINDOWS", Variant::Batch},    {"wIN", Variant::Batch},
        {"MyWinOS", Variant::Batch},    {"Linux", Variant::Shell},
        {"FreeBSD", Variant::Shell},    {"", Variant::Shell},
        {"Wi n", Variant::Shell},       {"W\xC4\xB0N", Variant::Shell},  // dotted capital I
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AskpassScript::variantFor(c.osName), c.variant) << c.osName;
    }
}

TEST(AskpassScript, FileName) {
    EXPECT_EQ(AskpassScript::fileName(Variant::Shell, 0), "velkorin-askpass-0.sh");
    EXPECT_EQ(AskpassScript::fileName(Variant::Batch, 18446744073709551615ULL),
              "velkorin-askpass-18446744073709551615.bat");
}

// Points TMPDIR at a directory of the test's own for the time of one test.
class WrittenScript : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* old = std::getenv("TMPDIR")) {
            savedTmpdir = old;
        }
        setenv("TMPDIR", dir.c_str(), 1);
    }
    void TearDown() override {
        if (savedTmpdir) {
            setenv("TMPDIR", savedTmpdir->c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }

    testing::TempDir temp{"velkorin-askpass-test-"};
    const std::filesystem::path dir = temp.path();
    std::optional<std::string> savedTmpdir;
};

TEST_F(WrittenScript, IsANewPrivateExecutableShellScriptInTheTemporaryDirectory) {
    const std::filesystem::path path = writeAskpassScript();
    EXPECT_EQ(path.parent_path(), dir);
    EXPECT_THAT(path.filename().string(), ::testing::MatchesRegex("velkorin-askpass-[0-9]+\\.sh"));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(testing::readFile(path), AskpassScript::content(Variant::Shell));
}

TEST_F(WrittenScript, EachCallGetsAFileOfItsOwn) {
    const std::string first = writeAskpassScript();
    const std::string second = writeAskpassScript();
    EXPECT_NE(first, second);
    EXPECT_TRUE(std::filesystem::exists(first));
    EXPECT_TRUE(std::filesystem::exists(second));
}

TEST_F(WrittenScript, ANameThatIsTakenIsLeftAloneAndAnotherIsDrawn) {
    // Someone else's file at the first name, a link to a file of theirs at the second.
    testing::writeFile(dir / "velkorin-askpass-7.sh", "theirs\n");
    const std::filesystem::path target = dir / "their-target";
    std::filesystem::create_symlink(target, dir / "velkorin-askpass-8.sh");
    std::vector<std::uint64_t> numbers = {7, 8, 7, 9};
    std::size_t drawn = 0;
    const std::filesystem::path path = writeAskpassScript([&] { return numbers.at(drawn++); });
    EXPECT_EQ(path, dir / "velkorin-askpass-9.sh");
    EXPECT_EQ(drawn, 4u);
    EXPECT_EQ(testing::readFile(path), AskpassScript::content(Variant::Shell));
    EXPECT_EQ(testing::readFile(dir / "velkorin-askpass-7.sh"), "theirs\n");
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "velkorin-askpass-8.sh"));
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(WrittenScript, AMissingTemporaryDirectoryFails) {
    const std::string missing = (dir / "missing").string();
    setenv("TMPDIR", missing.c_str(), 1);
    try {
        writeAskpassScript();
        FAIL() << "no failure";
    } catch (const platform::SystemError& e) {
        EXPECT_THAT(e.what(), ::testing::StartsWith(missing + "/velkorin-askpass-"));
        EXPECT_THAT(e.what(), ::testing::EndsWith(".sh: No such file or directory"));
    }
}

}  // namespace
}  // namespace velkorin
