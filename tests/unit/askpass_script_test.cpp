/*
 * Checks the script that prints the SSH_TUNNEL_SECRET variable: its exact text for a POSIX shell
 * and for Windows, the choice between the two by the system's name, and the file that carries it.
 * The plain tests give AskpassScript fixed input. The fixture's tests write real files through
 * writeAskpassScript, which forms a name from a drawn number and draws again while that name is
 * taken.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "cli/askpass_script.hpp"
#include "platform/files.hpp"
#include "platform/host.hpp"
#include "platform/system_error.hpp"
#include "support/system.hpp"
#include "support/temp_dir.hpp"

namespace velkorin {
namespace {

using Variant = AskpassScript::Variant;

// The file holds the variable's name, not the secret. With '%s' as the format, percent signs and
// backslashes in the secret print as they are, and no newline is added.
TEST(AskpassScript, ShellText) {
    EXPECT_EQ(AskpassScript::content(Variant::Shell),
              "#!/bin/sh\n"
              "printf '%s' \"$SSH_TUNNEL_SECRET\"\n");
}

// Delayed expansion puts the value in after cmd has parsed the line, so an & or | in the secret
// does not act as an operator. The ( after echo makes an empty value print an empty line, not the
// echo state.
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
    // The largest 64-bit unsigned number, which a signed type would turn into -1.
    EXPECT_EQ(AskpassScript::fileName(Variant::Batch, 18446744073709551615ULL),
              "velkorin-askpass-18446744073709551615.bat");
}

// Points the temporary directory at one of the test's own for the time of one test.
class WrittenScript : public ::testing::Test {
  protected:
    // Member order matters: dir comes from temp and the environment entry from dir. Destruction
    // runs in reverse, so the entry ends before the directory it names.
    testing::TempDir temp{"velkorin-askpass-test-"};
    const std::filesystem::path dir = temp.path();
    testing::ScopedEnv tempDirectory{testing::tempDirectoryVariable(), dir.string()};
    // The system's own variant: the batch file on Windows, the shell script elsewhere.
    const Variant variant = AskpassScript::variantFor(platform::osName());
    const std::string extension = variant == Variant::Batch ? ".bat" : ".sh";
};

TEST_F(WrittenScript, IsANewFileOfTheSystemsVariantInTheTemporaryDirectory) {
    EXPECT_EQ(variant, testing::onWindows() ? Variant::Batch : Variant::Shell);
    const std::filesystem::path path = writeAskpassScript();
    EXPECT_EQ(path.parent_path(), dir);
    // "velkorin-askpass-", digits, the extension (GoogleTest's regular expressions differ from one
    // system to the other: no sets on Windows, no \d on Linux).
    const std::string name = path.filename().string();
    const std::string prefix = "velkorin-askpass-";
    // Demands at least one digit, since all_of below is true for an empty range. It must stop the
    // test: with a shorter name the unsigned length given to substr could wrap round.
    ASSERT_GT(name.size(), prefix.size() + extension.size()) << name;
    EXPECT_THAT(name, ::testing::StartsWith(prefix));
    EXPECT_THAT(name, ::testing::EndsWith(extension));
    const std::string digits =
        name.substr(prefix.size(), name.size() - prefix.size() - extension.size());
    EXPECT_TRUE(std::all_of(digits.begin(), digits.end(), [](char c) {
        return c >= '0' && c <= '9';
    })) << name;
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    EXPECT_EQ(testing::readFile(path), AskpassScript::content(variant));
}

TEST_F(WrittenScript, PosixModeIsOwnerOnlyAndExecutable) {
    VELKORIN_POSIX_ONLY("permission bits");
    EXPECT_EQ(testing::posixMode(writeAskpassScript()), 0700u);
}

TEST_F(WrittenScript, EachCallGetsAFileOfItsOwn) {
    const std::string first = writeAskpassScript();
    const std::string second = writeAskpassScript();
    EXPECT_NE(first, second);
    EXPECT_TRUE(std::filesystem::exists(first));
    EXPECT_TRUE(std::filesystem::exists(second));
}

TEST_F(WrittenScript, ANameThatIsTakenIsLeftAloneAndAnotherIsDrawn) {
    // Someone else's file at the first name, a link to a file of theirs at the second (on
    // Windows, where a link needs a privilege, a second file of theirs).
    const std::filesystem::path first = dir / ("velkorin-askpass-7" + extension);
    const std::filesystem::path second = dir / ("velkorin-askpass-8" + extension);
    const std::filesystem::path target = dir / "their-target";
    testing::writeFile(first, "theirs\n");
    if (testing::onWindows()) {
        testing::writeFile(second, "theirs too\n");
    } else {
        // The target does not exist, so a creation that followed the link would make their-target.
        std::filesystem::create_symlink(target, second);
    }
    // 7 meets the file, 8 the link, 7 the file again, and 9 is free: four draws. A fifth would
    // make at() throw.
    std::vector<std::uint64_t> numbers = {7, 8, 7, 9};
    std::size_t drawn = 0;
    const std::filesystem::path path = writeAskpassScript([&] { return numbers.at(drawn++); });
    EXPECT_EQ(path, dir / ("velkorin-askpass-9" + extension));
    EXPECT_EQ(drawn, 4u);
    EXPECT_EQ(testing::readFile(path), AskpassScript::content(variant));
    EXPECT_EQ(testing::readFile(first), "theirs\n");
    if (testing::onWindows()) {
        EXPECT_EQ(testing::readFile(second), "theirs too\n");
    } else {
        EXPECT_TRUE(std::filesystem::is_symlink(second));
        EXPECT_FALSE(std::filesystem::exists(target));
    }
}

TEST_F(WrittenScript, AMissingTemporaryDirectoryFails) {
    const std::string missing = (dir / "missing").string();
    testing::ScopedEnv missingDirectory(testing::tempDirectoryVariable(), missing);
    try {
        // A missing directory has to end in an error, not count as one more taken name, or the
        // drawing would go on.
        writeAskpassScript();
        FAIL() << "no failure";
    } catch (const platform::SystemError& e) {
        // The path and the system's own message.
        EXPECT_THAT(e.what(),
                    ::testing::StartsWith(platform::joinPath(missing, "velkorin-askpass-")));
        EXPECT_THAT(e.what(), ::testing::HasSubstr(extension + ": "));
        if (!testing::onWindows()) {
            EXPECT_THAT(e.what(), ::testing::EndsWith(": No such file or directory"));
        }
    }
}

}  // namespace
}  // namespace velkorin
