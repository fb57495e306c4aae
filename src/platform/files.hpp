#pragma once

#include <string>
#include <string_view>

// Whole-file operations on paths given as UTF-8 text. Failures raise SystemError with the path
// and the system's message.
namespace velkorin::platform {

// $HOME when it is set and not empty, else the home directory of the current user in the
// password database (on Windows %USERPROFILE%, else the user's profile folder as Windows reports
// it). When neither gives one, fails: there is no home to fall back on.
std::string homeDirectory();

// The full path of $TMPDIR when it is set and not empty (a relative one taken from the working
// directory), else /tmp (on Windows the folder that Windows' rule gives, at any length). Fails
// when the system gives none.
std::string tempDirectory();

// Joins two path parts with the platform's separator.
std::string joinPath(std::string_view dir, std::string_view name);

// The directory part of the path: "." when it has none, "/" for a file at the root.
std::string parentDirectory(const std::string& path);

// Whether something exists at the path, symbolic links followed; false also when that cannot be
// established.
bool exists(const std::string& path);

// The whole content of a regular file, symbolic links followed. Anything else at the path (a
// directory, a FIFO, a device) fails at once, without being opened for reading or waited on;
// so does an unreadable file.
std::string readWholeFile(const std::string& path);

// Creates the directory and any missing parent; each directory created here is accessible to
// the current user alone. An existing directory is used unchanged.
void createPrivateDirectories(const std::string& path);

// Replaces the file's whole content, or creates it, readable and writable by the current user
// alone from the start. The content goes to a new temporary file in the same directory, which is
// synced and renamed over the target, so a crash or a full disk never leaves a truncated file;
// on failure the temporary file is removed.
void writeFileAtomically(const std::string& path, std::string_view content);

// Creates a new file with the content, owner read and write only, and owner execute too when
// asked (a failure of that last step is ignored). The mode is set on the open file, never through
// the path, which another user may have swapped meanwhile. Returns false, creating nothing, when
// something exists at the path already, a symbolic link included. A failure after the creation
// removes the file before it is raised.
enum class Executable { no, yes };
bool createNewPrivateFile(const std::string& path, std::string_view content,
                          Executable executable = Executable::no);

// Removes the file; false when nothing was there. A file that cannot be removed fails.
bool removeFile(const std::string& path);

}  // namespace velkorin::platform
