#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/process_runner.hpp"

// A real terminal for the black-box tests: the program runs in a tmux pane, and the test types
// into it and reads the screen back.
namespace velkorin::testing {

// The program's path on PATH (or in /usr/local/bin, /usr/bin); none when it is not there.
std::optional<std::string> findOnPath(const std::string& name);

// Wine draws a console through a screen buffer of its own and leaves blank cells unwritten, so
// the trailing blanks of a row never reach the terminal: for Windows, texts are compared without
// them.
std::string asDrawn(const std::string& text);

// A tmux server of the test's own, on its own socket, with one detached session of a fixed size
// whose single pane runs a script. The destructor ends that server, and with it the pane, on
// every path.
class TmuxPane {
  public:
    TmuxPane(std::string tmux, const std::filesystem::path& dir, const std::string& script);
    ~TmuxPane();
    TmuxPane(const TmuxPane&) = delete;
    TmuxPane& operator=(const TmuxPane&) = delete;

    bool started() const { return started_; }
    const std::string& startError() const { return startError_; }

    // The pane's whole text, scrolled-off rows included, without styles; trailing spaces kept, so
    // that a prompt shows as written (as drawn, for Windows).
    std::string screen() const;

    void type(const std::string& text) const;
    // Presses the keys, named as tmux names them and separated by spaces.
    void press(const std::string& keys) const;
    // Raw bytes, given as hexadecimal pairs, that need not be UTF-8.
    void typeBytes(const std::vector<std::string>& hex) const;

    // Waits until the screen shows the text, for at most ten seconds.
    bool waitFor(const std::string& text) const;

  private:
    RunResult command(std::vector<std::string> args) const;

    std::string tmux_;
    std::string socket_;
    std::string home_;
    bool started_ = false;
    std::string startError_;
};

}  // namespace velkorin::testing
