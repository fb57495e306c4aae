/*
 * Checks the file functions that replace, create, read and remove files and make directories,
 * without regard to permission bits or access lists. The tests work in a TempDir of their own, so
 * they need no order among themselves. Two kinds of bad outcome are kept apart: a name already
 * taken on creation or already gone on removal is answered with false, while a real failure is
 * thrown as platform::SystemError.
 */
#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "platform/system_error.hpp"
#include "support/temp_dir.hpp"

namespace velkorin {
namespace {

using testing::namesIn;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

TEST(Files, AtomicWriteReplacesTheWholeFile) {
    TempDir dir;
    const std::string path = (dir.path() / "session.json").string();
    platform::writeFileAtomically(path, "first version, longer\n");
    platform::writeFileAtomically(path, "second\n");
    EXPECT_EQ(readFile(path), "second\n");
    // No other name may remain beside the file, such as that of a temporary used for the
    // replacement.
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"session.json"});
}

TEST(Files, AWriteIntoAMissingDirectoryFails) {
    TempDir dir;
    EXPECT_THROW(platform::writeFileAtomically((dir.path() / "no" / "f").string(), "x"),
                 platform::SystemError);
}

TEST(Files, PrivateDirectoriesAreCreatedWithTheirParents) {
    TempDir dir;
    const auto deep = dir.path() / "a" / "b";
    platform::createPrivateDirectories(deep.string());
    EXPECT_TRUE(std::filesystem::is_directory(deep));
    // A directory that already exists is a success, so callers may ask for it each time.
    EXPECT_NO_THROW(platform::createPrivateDirectories(deep.string()));
    // A regular file in the place of a parent cannot be passed over and has to be reported.
    writeFile(dir.path() / "file", "x");
    EXPECT_THROW(platform::createPrivateDirectories((dir.path() / "file" / "sub").string()),
                 platform::SystemError);
}

TEST(Files, ReadRemoveAndNewFiles) {
    TempDir dir;
    const std::string path = (dir.path() / "f").string();
    EXPECT_FALSE(platform::exists(path));
    EXPECT_THROW(platform::readWholeFile(path), platform::SystemError);
    // A directory can be opened on some systems, yet it must not be read as a file.
    EXPECT_THROW(platform::readWholeFile(dir.str()), platform::SystemError);

    EXPECT_TRUE(platform::createNewPrivateFile(path, "content"));
    EXPECT_FALSE(platform::createNewPrivateFile(path, "other"));
    // The refused second creation must have left the first content alone.
    EXPECT_EQ(platform::readWholeFile(path), "content");

    EXPECT_TRUE(platform::removeFile(path));
    EXPECT_FALSE(platform::removeFile(path));
    // The directory is given a child, so that even a removal that takes empty directories has to
    // fail.
    std::filesystem::create_directories(dir.path() / "d" / "x");
    EXPECT_THROW(platform::removeFile((dir.path() / "d").string()), platform::SystemError);
}

}  // namespace
}  // namespace velkorin
