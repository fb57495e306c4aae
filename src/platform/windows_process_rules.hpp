#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

// How a child is started on Windows, as text rules of their own: the command line, the
// environment block and where the program is looked for. UTF-8 text, but for the environment,
// which stays in the UTF-16 code units that Windows keeps it in.
namespace velkorin::platform {

// The command line from which a program that splits it as the Microsoft C runtime does (and as
// CommandLineToArgvW does) gets back exactly these arguments: each one that is empty or holds a
// space, a tab or a quote is quoted, with the backslashes before a quote doubled.
std::string windowsCommandLine(const std::vector<std::string>& arguments);

// The child's environment ("NAME=value" entries): the inherited entries with the given ones set,
// each replacing an inherited entry whose name differs at most in letter case, sorted by name
// without regard to case, as Windows expects of an environment block. The hidden entries of the
// drives' working directories ("=C:=C:\dir") are names too. Inherited entries pass unchanged,
// code unit for code unit, also where they are no valid UTF-16.
std::vector<std::u16string> windowsEnvironment(
    const std::vector<std::u16string>& inherited,
    const std::map<std::u16string, std::u16string>& entries);

// The paths, in order, at which the program is looked for: a program named with a directory is
// looked for there alone, any other in each directory of the search path (PATH, ";"-separated,
// quotes around an entry removed, empty entries skipped). A name without a runnable extension is
// tried with each extension of PATHEXT that CreateProcess starts itself (.COM and .EXE, in the
// order PATHEXT gives them); a batch file would be run by the command interpreter, which would
// read our arguments as commands, so it is never chosen.
std::vector<std::string> programCandidates(const std::string& program, std::string_view path,
                                           std::string_view pathext);

}  // namespace velkorin::platform
