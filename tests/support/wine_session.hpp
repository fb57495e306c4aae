#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace velkorin::testing {

// The path as a program under wine sees it: on drive Z:, which wine maps to the root.
std::string windowsPath(const std::filesystem::path& path);

// Whether a security descriptor in its text form (as "O:S-1-...D:P(A;;FA;;;S-1-...)") lets in
// its owner alone, the Windows form of mode 0600 or 0700, as far as wine can show it. Wine keeps
// no access list of a file's own: it turns the one asked for into Unix mode bits and reads those
// back as entries for the owner and SYSTEM, and for Everyone when others have access. So under
// wine an entry for SYSTEM is no fault, and neither "protected" nor the absence of a group's
// access can show.
bool ownerAlone(const std::string& descriptor);

// The Windows that the wine sessions are set up as: its product name ("Windows 10") and its
// version as major.minor.build, read from the template's registry.
std::string windowsProductName();
std::string windowsVersion();

// A wine prefix and wineserver of their own for the runs of a Windows program that share one
// home and one temporary directory. The prefix is copied from a template prefix made once per
// build (its system folders hard-linked), and its user folder is the home directory itself, so
// that %USERPROFILE% is the test's home and %TEMP% the test's temporary directory. The session
// starts its wineserver at once and ends it in the destructor, after checking that no program
// of the session is left running (an ssh that the program under test did not end).
class WineSession {
  public:
    WineSession(const std::filesystem::path& home, const std::filesystem::path& temp);
    ~WineSession();
    WineSession(const WineSession&) = delete;
    WineSession& operator=(const WineSession&) = delete;

    // The command of one run: the wine loader, the program, the arguments.
    std::vector<std::string> command(const std::string& program,
                                     const std::vector<std::string>& args) const;

    // The environment of one run, made from the one the Linux program would get: the
    // directories of PATH other than the system's own go to WINEPATH (first on the Windows
    // search path); HOME and TMPDIR are the session's and stay out; every other entry passes.
    std::map<std::string, std::string> environment(
        const std::map<std::string, std::string>& linuxEnvironment) const;

    // The home directory as the program sees it, e.g. "C:\users\velkorin-home-Ab12Cd".
    std::string userFolder() const;

  private:
    std::string user_;  // the Windows user name: the name of the home directory
    TempDir prefix_{"velkorin-wine-"};
};

// The sessions that the runs of one sandbox need, one per home and temporary directory (the
// HOME and TMPDIR of a run's environment), each made when a run first needs it and ended with
// this object.
class WineSessions {
  public:
    WineSessions() = default;
    WineSessions(const WineSessions&) = delete;
    WineSessions& operator=(const WineSessions&) = delete;

    const WineSession& forRun(const std::map<std::string, std::string>& linuxEnvironment);

  private:
    std::map<std::pair<std::string, std::string>, std::unique_ptr<WineSession>> sessions_;
};

}  // namespace velkorin::testing
