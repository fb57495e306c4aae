// The POSIX side of the files layer: permission bits and the umask, links, the file size limit,
// $TMPDIR and $HOME.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include "platform/files.hpp"
#include "platform/system_error.hpp"
#include "support/host_facts.hpp"
#include "support/temp_dir.hpp"

namespace velkorin {
namespace {

using testing::namesIn;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Only the nine permission bits are kept. The struct starts zeroed, so a failed stat gives 0,
// which matches neither 0600 nor 0700.
unsigned modeOf(const std::filesystem::path& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

TEST(FilesPosix, AtomicWriteReplacesTheWholeFilePrivately) {
    TempDir dir;
    const std::string path = (dir.path() / "session.json").string();
    // The first text is longer than the second, so a write over the old bytes without truncation
    // would leave a tail that the comparison shows.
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
    // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit fail with an
    // error that can be reported.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered, so the process may raise it again afterwards. The write
    // below is 65536 bytes, well past 1024.
    small.rlim_cur = 1024;
    setrlimit(RLIMIT_FSIZE, &small);
    std::string message;
    try {
        platform::writeFileAtomically(path, std::string(64 * 1024, 'x'));
    } catch (const platform::SystemError& e) {
        message = e.what();
    }
    // The limit holds for every file this process writes, so it is lifted before the checks, which
    // read files and may report failures.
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
    // The intermediate directory is checked as well as the last one: both were missing and both
    // must come out private.
    EXPECT_EQ(modeOf(dir.path() / "a"), 0700u);
    EXPECT_EQ(modeOf(deep), 0700u);
}

TEST(FilesPosix, NewFilesAreOwnerReadWrite) {
    TempDir dir;
    const std::string path = (dir.path() / "f").string();
    EXPECT_TRUE(platform::createNewPrivateFile(path, "content"));
    EXPECT_EQ(modeOf(path), 0600u);
}

TEST(FilesPosix, ANewExecutableFileHasExactlyItsModeWhateverTheUmask) {
    TempDir dir;
    // Under this umask a requested 0700 or 0600 would both end as 0400, so the executable's 0700
    // shows that its mode does not depend on the mask.
    const mode_t saved = umask(0377);  // would leave the owner read alone
    const std::string executable = (dir.path() / "run.sh").string();
    const std::string plain = (dir.path() / "plain").string();
    const bool created =
        platform::createNewPrivateFile(executable, "#!/bin/sh\n", platform::Executable::yes);
    const bool createdPlain = platform::createNewPrivateFile(plain, "x");
    // The umask belongs to the whole process and an ASSERT returns from the test at once, so it is
    // restored before the first one.
    umask(saved);
    ASSERT_TRUE(created);
    ASSERT_TRUE(createdPlain);
    EXPECT_EQ(modeOf(executable), 0700u);
    EXPECT_EQ(readFile(executable), "#!/bin/sh\n");
    // The plain file is checked only for giving group and others nothing, since the umask may take
    // bits from the owner.
    EXPECT_EQ(modeOf(plain) & 0077, 0u);
}

TEST(FilesPosix, ANewFileIsNeverMadeThroughALinkAtItsName) {
    TempDir dir;
    const auto target = dir.path() / "elsewhere";
    const auto link = dir.path() / "velkorin-askpass-1.sh";
    // The link dangles: its target does not exist. An open that followed it would create the
    // target, so the checks look for the file there and for the link still in place.
    std::filesystem::create_symlink(target, link);
    EXPECT_FALSE(
        platform::createNewPrivateFile(link.string(), "content", platform::Executable::yes));
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
}

TEST(FilesPosix, TheTemporaryDirectoryIsAFullPath) {
    const char* saved = std::getenv("TMPDIR");
    // The text is copied because setenv may invalidate the pointer from getenv. Afterwards the
    // pointer only tells whether the variable was set.
    const std::string savedValue = saved ? saved : "";
    const std::string cwd = std::filesystem::current_path().string();
    struct Case {
        const char* tmpdir;
        std::string expected;
    };
    // A relative value is placed under the current directory, with a leading "./" dropped, and an
    // empty one counts as unset.
    const Case cases[] = {
        {"/var/tmp/x", "/var/tmp/x"},
        {"scratch", cwd + "/scratch"},
        {"./scratch/y", cwd + "/scratch/y"},
        {"", "/tmp"},
    };
    for (const Case& c : cases) {
        setenv("TMPDIR", c.tmpdir, 1);
        EXPECT_EQ(platform::tempDirectory(), c.expected) << c.tmpdir;
    }
    unsetenv("TMPDIR");
    EXPECT_EQ(platform::tempDirectory(), "/tmp");
    if (saved) {
        setenv("TMPDIR", savedValue.c_str(), 1);
    }
}

TEST(FilesPosix, HomeFromTheEnvironmentElseThePasswordDatabase) {
    const char* saved = std::getenv("HOME");
    const std::string savedHome = saved ? saved : "";
    setenv("HOME", "/some/home", 1);
    EXPECT_EQ(platform::homeDirectory(), "/some/home");
    // The fallback "/" is the home expected when the password database gives none.
    const std::string fromPasswd = testing::host_facts::passwdHome().value_or("/");
    // An empty HOME must give the same answer as a missing one, so both are tried.
    setenv("HOME", "", 1);
    EXPECT_EQ(platform::homeDirectory(), fromPasswd);
    unsetenv("HOME");
    EXPECT_EQ(platform::homeDirectory(), fromPasswd);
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

// The directory of a file right under the root is the root itself, and a bare name gives ".", so
// the result is never empty here.
TEST(FilesPosix, ParentDirectory) {
    EXPECT_EQ(platform::parentDirectory("/home/u/.velkorin/session.json"), "/home/u/.velkorin");
    EXPECT_EQ(platform::parentDirectory("/session.json"), "/");
    EXPECT_EQ(platform::parentDirectory("session.json"), ".");
}

}  // namespace
}  // namespace velkorin
