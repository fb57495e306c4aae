#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velkorin::testing {

// A fresh directory under the system's temporary directory, removed with its content at the end.
class TempDir {
  public:
    explicit TempDir(const std::string& prefix = "velkorin-test-");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

  private:
    std::filesystem::path path_;
};

void writeFile(const std::filesystem::path& path, const std::string& content);
std::string readFile(const std::filesystem::path& path);
// The names of the entries of the directory, sorted.
std::vector<std::string> namesIn(const std::filesystem::path& dir);

}  // namespace velkorin::testing
