#pragma once

#include <string>
#include <vector>

// The console texts the tests expect, built from the same pieces as the program's lines, each
// without its line end (as screenRows gives the rows).
namespace velkorin::testing::console {

inline const std::string BOLD = "\x1b[1m";
inline const std::string RESET = "\x1b[0m";
inline const std::string RED = "\x1b[31m";
inline const std::string GREEN = "\x1b[32m";
inline const std::string YELLOW = "\x1b[33m";
inline const std::string CYAN = "\x1b[36m";
inline const std::string WHITE = "\x1b[37m";
inline const std::string GREY = "\x1b[38;5;245m";
inline const std::string ERASE_EOL = "\x1b[K";
// The usage help's placeholders.
inline const std::string ITALIC = "\x1b[3m";

std::string ok(const std::string& message);
std::string error(const std::string& message);
std::string info(const std::string& message);
std::string kv(const std::string& key, const std::string& value);
// The supervisor's lines.
std::string sshConnected();
std::string sshDropped(int status);
std::string sshStopped();
// The three rows of a section: empty, title, rule.
std::vector<std::string> section(const std::string& title);

// The final rows of a spinner, as the screen shows them once the frames are overwritten.
std::string done(const std::string& label, const std::string& detail);
std::string warn(const std::string& label, const std::string& detail);
std::string fail(const std::string& label, const std::string& detail);

}  // namespace velkorin::testing::console

namespace velkorin::testing {

// Whether the code under test is the Windows build: always in a test built for Windows (the
// unit tests under wine); in the black-box tests, Linux programs, when velkorin.exe is the
// program under test (VELKORIN_TEST_PROGRAM, see program_under_test.hpp).
bool testingWindows();

// The line end that the code under test puts after every console line and in its files:
// CR LF on Windows.
inline const std::string EOL = testingWindows() ? "\r\n" : "\n";

// The text with each of its line feeds written as that line end: for expected output in which
// every LF ends a line.
std::string lineEnds(const std::string& text);

// The text a terminal would show on each row: for every line, with its line end taken off, what
// follows its last carriage return. On Windows a bare line feed is no line end here and stays
// inside its row, so that a line written without its CR shows.
std::vector<std::string> screenRows(const std::string& out);

// Fails the test for each of the controls that stands raw in the output (escaped, they would
// show as text instead).
void expectNoRawControls(const std::string& out, const std::vector<std::string>& controls);

// Rows of the screen, as screenRows gives them or the console helpers make them.
using Rows = std::vector<std::string>;

// The rows of a, then those of b.
inline Rows concat(Rows a, const Rows& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace velkorin::testing
