/*
 * Carries out the whole-file operations with POSIX calls. Most failures are thrown with the path
 * and errno, while a missing or already existing file can be an ordinary answer given as false.
 * Both writing functions share one write loop and one pattern: create a new file, fill it, close
 * it with the result checked, and unlink it if any step throws. Reading checks the file type
 * before and after the open.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/system_error.hpp"
#include "platform/unique_fd_posix.hpp"

namespace velkorin::platform {
namespace {

// Unset and set to nothing both give an empty string, so callers need only one test.
std::string nonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// write may take fewer bytes than it is offered, so what it took is dropped and the rest offered
// again: of 10 bytes with 4 taken, the next call gets 6. The path serves only the error message.
void writeAll(int fd, std::string_view content, const std::string& path) {
    while (!content.empty()) {
        ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwErrno(path, errno);
        }
        content.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Why the thing at a path cannot be read as a file; null for a regular file.
const char* notARegularFile(const struct stat& st) {
    if (S_ISREG(st.st_mode)) {
        return nullptr;
    }
    return S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "Not a regular file";
}

}  // namespace

std::string homeDirectory() {
    std::string home = nonEmptyEnv("HOME");
    if (!home.empty()) {
        return home;
    }
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    // getpwuid_r returns 0 with a null result when the user has no entry, so both are checked. The
    // strings of the entry lie in the local buffer; the return copies the directory out of it.
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
        return found->pw_dir;
    }
    throw SystemError(
        "No home directory: $HOME is not set and the user database has no home for this user");
}

std::string tempDirectory() {
    std::string dir = nonEmptyEnv("TMPDIR");
    if (dir.empty()) {
        return "/tmp";
    }
    if (dir.front() == '/') {
        return dir;
    }
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) {
        return dir;
    }
    // In the working directory /work, both "t" and "./t" give "/work/t"; only one leading "./" is
    // dropped.
    return joinPath(cwd, dir.starts_with("./") ? std::string_view(dir).substr(2) : dir);
}

std::string joinPath(std::string_view dir, std::string_view name) {
    std::string out(dir);
    if (out.empty() || out.back() != '/') {
        out += '/';
    }
    out += name;
    return out;
}

std::string parentDirectory(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string readWholeFile(const std::string& path) {
    // A FIFO would block the open until a writer came and a device could be read without end:
    // refuse what is not a regular file before opening it, and open without blocking in case the
    // path changed in between.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        throwErrno(path, errno);
    }
    if (const char* reason = notARegularFile(st)) {
        throw SystemError(path + ": " + reason);
    }
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        throwErrno(path, errno);
    }
    const int flags = fcntl(fd.get(), F_GETFL);
    // From here on the descriptor is used, which stays with the file that was opened whatever
    // happens to the path. O_NONBLOCK was needed for the open alone and is taken off before
    // reading.
    if (fstat(fd.get(), &st) != 0 || flags < 0 ||
        fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        throwErrno(path, errno);
    }
    if (const char* reason = notARegularFile(st)) {
        throw SystemError(path + ": " + reason);
    }
    std::string content;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwErrno(path, errno);
        }
        if (n == 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

void createPrivateDirectories(const std::string& path) {
    // Tries each prefix that ends before a slash or at the end of the path, parents first: "/a/b"
    // gives "/a", then "/a/b". An empty path creates nothing.
    for (std::size_t end = 1; end <= path.size(); ++end) {
        if (end != path.size() && path[end] != '/') {
            continue;
        }
        const std::string prefix = path.substr(0, end);
        if (::mkdir(prefix.c_str(), 0700) == 0) {
            continue;
        }
        // Saved because the stat below may overwrite errno.
        const int error = errno;
        struct stat st {};
        // mkdir comes first and the check after it, so a directory that another process has just
        // made counts as success too.
        if (error == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            continue;
        }
        // Something other than a directory is in the way, which ENOTDIR says more plainly than
        // "exists".
        throwErrno(prefix, error == EEXIST ? ENOTDIR : error);
    }
}

void writeFileAtomically(const std::string& path, std::string_view content) {
    const std::string dir = parentDirectory(path);
    // A name beside the target keeps both in one directory, since rename cannot move a file
    // between file systems.
    std::string temp = path + ".tmp-XXXXXX";
    // mkostemp creates the file new (O_EXCL) with mode 0600.
    UniqueFd fd(mkostemp(temp.data(), O_CLOEXEC));
    if (!fd.valid()) {
        throwErrno(path, errno);
    }
    try {
        writeAll(fd.get(), content, path);
        // Synced before the rename, or a crash could leave the target's name on content that never
        // reached the disk.
        if (fsync(fd.get()) != 0) {
            throwErrno(path, errno);
        }
        if (!fd.close()) {
            throwErrno(path, errno);
        }
        if (::rename(temp.c_str(), path.c_str()) != 0) {
            throwErrno(path, errno);
        }
    } catch (...) {
        fd.close();
        ::unlink(temp.c_str());
        throw;
    }
    // Syncing the directory makes the rename itself last through a crash. The new content is
    // already in place by now, so a failure here is not reported.
    const UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.valid()) {
        fsync(dirFd.get());
    }
}

bool createNewPrivateFile(const std::string& path, std::string_view content,
                          Executable executable) {
    // O_EXCL makes the test for an existing file and the creation a single step, so no other
    // process can slip a file in between.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        if (errno == EEXIST) {
            return false;
        }
        throwErrno(path, errno);
    }
    try {
        writeAll(fd.get(), content, path);
        // On the descriptor, since the path may name another file by now; exactly these bits,
        // whatever the umask took away. A file left without them only fails to run later.
        if (executable == Executable::yes) {
            (void)::fchmod(fd.get(), 0700);
        }
        // Some file systems report a failed write only at close, so its result counts as part of
        // the writing.
        if (!fd.close()) {
            throwErrno(path, errno);
        }
    } catch (...) {
        fd.close();
        ::unlink(path.c_str());
        throw;
    }
    return true;
}

bool removeFile(const std::string& path) {
    // unlink takes away a symbolic link itself, not what it leads to. ENOENT also covers a missing
    // parent directory, which therefore gives false as well.
    if (::unlink(path.c_str()) == 0) {
        return true;
    }
    if (errno == ENOENT) {
        return false;
    }
    throwErrno(path, errno);
}

}  // namespace velkorin::platform
