// The POSIX side of the files layer: permission bits, the file size limit, $HOME.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include "platform/files.hpp"
#include "platform/system_error.hpp"
#include "support/temp_dir.hpp"

namespace velkorin {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

std::vector<std::string> namesIn(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

unsigned modeOf(const std::filesystem::path& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

TEST(FilesPosix, AtomicWriteReplacesTheWholeFilePrivately) {
    TempDir dir;
    const std::string path = (dir.path() / "session.json").string();
    platform::writeFileAtomically(path, "first version, longer\n");
    EXPECT_EQ(modeOf(path), 0600u);
    platform::writeFileAtomically(path, "second\n");
    EXPECT_EQ(readFile(path), "second\n");
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"session.json"});
}

TEST(FilesPosix, AWriteThatFailsPartWayLeavesTheOldFileAndNoTemporary) {
    TempDir dir;
    const std::string path = (dir.path() / "session.json").string();
    platform::writeFileAtomically(path, "good\n");

    // A file size limit makes the write fail after its first bytes, as a full disk would.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 1024;
    setrlimit(RLIMIT_FSIZE, &small);
    std::string message;
    try {
        platform::writeFileAtomically(path, std::string(64 * 1024, 'x'));
    } catch (const platform::SystemError& e) {
        message = e.what();
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_NE(message.find(path), std::string::npos) << message;
    EXPECT_NE(message.find("File too large"), std::string::npos) << message;
    EXPECT_EQ(readFile(path), "good\n");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"session.json"});
}

TEST(FilesPosix, PrivateDirectoriesAreOwnerOnly) {
    TempDir dir;
    const auto deep = dir.path() / "a" / "b";
    platform::createPrivateDirectories(deep.string());
    EXPECT_EQ(modeOf(dir.path() / "a"), 0700u);
    EXPECT_EQ(modeOf(deep), 0700u);
}

TEST(FilesPosix, NewFilesAreOwnerReadWriteAndCanBeMadeExecutable) {
    TempDir dir;
    const std::string path = (dir.path() / "f").string();
    EXPECT_TRUE(platform::createNewPrivateFile(path, "content"));
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_TRUE(platform::makeOwnerExecutable(path));
    EXPECT_EQ(modeOf(path), 0700u);
}

TEST(FilesPosix, HomeFromTheEnvironmentElseThePasswordDatabase) {
    const char* saved = std::getenv("HOME");
    const std::string savedHome = saved ? saved : "";
    setenv("HOME", "/some/home", 1);
    EXPECT_EQ(platform::homeDirectory(), "/some/home");
    setenv("HOME", "", 1);
    EXPECT_FALSE(platform::homeDirectory().empty());
    EXPECT_NE(platform::homeDirectory(), "");
    if (saved) {
        setenv("HOME", savedHome.c_str(), 1);
    } else {
        unsetenv("HOME");
    }
}

}  // namespace
}  // namespace velkorin

namespace velkorin {
namespace {

TEST(FilesPosix, ParentDirectory) {
    EXPECT_EQ(platform::parentDirectory("/home/u/.velkorin/session.json"), "/home/u/.velkorin");
    EXPECT_EQ(platform::parentDirectory("/session.json"), "/");
    EXPECT_EQ(platform::parentDirectory("session.json"), ".");
}

}  // namespace
}  // namespace velkorin
