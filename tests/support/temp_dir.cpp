/*
 * Gives tests a scratch directory of their own and small helpers for files in it. The TempDir
 * constructor creates the directory and the destructor removes it, so paths below it are good only
 * while the object lives. The file helpers work in binary mode, so line ends are not translated on
 * Windows.
 */
#include "support/temp_dir.hpp"

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace velkorin::testing {

TempDir::TempDir(const std::string& prefix) {
    // A name nobody can guess, created new, and reachable by its owner alone, as mkdtemp does.
    namespace fs = std::filesystem;
    static const char DIGITS[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix;
        for (int i = 0; i < 12; ++i) {
            name += DIGITS[random() % 36];
        }
        const fs::path candidate = fs::temp_directory_path() / name;
        // Returns false when the directory already exists, so a taken name leads to another
        // attempt and is never shared.
        if (fs::create_directory(candidate)) {
            fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace);
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Give back write access first, in case a test made a directory read-only.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // A directory is visited before the iterator descends into it, so its access is back in
        // time for its content to be listed. Errors go to the ignored code, which keeps the
        // destructor from throwing.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    // A file that cannot be opened reads as an empty string, just like an empty file.
    return buffer.str();
}

std::vector<std::string> namesIn(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no specified order; sorting makes the result comparable.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace velkorin::testing
