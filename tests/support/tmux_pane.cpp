/*
 * Each action on the pane is a separate run of the tmux client, which finds the same server again
 * through the socket path kept in the object. The constructor writes the script, starts the
 * session and records whether that worked; later calls drop the client's exit status, so a failed
 * one shows only as missing text on the screen. Waiting is done by polling the captured screen.
 */
#include "support/tmux_pane.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace velkorin::testing {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

constexpr milliseconds WAIT{10000};

}  // namespace

std::optional<std::string> findOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(std::string(path != nullptr ? path : "") + ":/usr/local/bin:/usr/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (!dir.empty() && ::access((fs::path(dir) / name).c_str(), X_OK) == 0) {
            return (fs::path(dir) / name).string();
        }
    }
    return std::nullopt;
}

std::string asDrawn(const std::string& text) {
    if (!testingWindows()) {
        return text;
    }
    std::string out;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // For a row of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the
        // whole row is erased; "ab  " gives 1 + 1 = 2 and keeps "ab".
        line.erase(line.find_last_not_of(' ') + 1);
        out += line + "\n";
    }
    // The loop ends every line with a newline, so one is taken back if the text had none at its
    // end: "a \nb " becomes "a\nb".
    if (!text.ends_with('\n') && !out.empty()) {
        out.pop_back();
    }
    return out;
}

TmuxPane::TmuxPane(std::string tmux, const fs::path& dir, const std::string& script)
    : tmux_(std::move(tmux)), socket_((dir / "tmux.sock").string()), home_(dir.string()) {
    writeFile(dir / "pane.sh", script);
    const RunResult r = command({"new-session", "-d", "-x", "120", "-y", "60", "-s", "login",
                                 "sh " + shellQuoted((dir / "pane.sh").string())});
    started_ = r.exitCode == 0;
    startError_ = r.err;
}

TmuxPane::~TmuxPane() {
    command({"kill-server"});
}

std::string TmuxPane::screen() const {
    return asDrawn(command({"capture-pane", "-p", "-N", "-S", "-", "-t", "login"}).out);
}

void TmuxPane::type(const std::string& text) const {
    // With -l tmux takes the text literally, so "Enter" is typed as five letters instead of
    // pressing the key.
    command({"send-keys", "-t", "login", "-l", text});
}

void TmuxPane::press(const std::string& keys) const {
    std::vector<std::string> args{"send-keys", "-t", "login"};
    std::stringstream names(keys);
    for (std::string key; names >> key;) {
        args.push_back(key);
    }
    command(args);
}

void TmuxPane::typeBytes(const std::vector<std::string>& hex) const {
    std::vector<std::string> args{"send-keys", "-t", "login", "-H"};
    args.insert(args.end(), hex.begin(), hex.end());
    command(args);
}

bool TmuxPane::waitFor(const std::string& text) const {
    const auto deadline = std::chrono::steady_clock::now() + WAIT;
    while (screen().find(asDrawn(text)) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(50));
    }
    return true;
}

RunResult TmuxPane::command(std::vector<std::string> args) const {
    // These are options of tmux itself and must come before the subcommand; /dev/null as the
    // configuration keeps the user's own settings out.
    args.insert(args.begin(), {"-u", "-f", "/dev/null", "-S", socket_});
    RunOptions options;
    options.args = std::move(args);
    options.env = {{"PATH", "/usr/local/bin:/usr/bin:/bin"},
                   {"HOME", home_},
                   {"TERM", "xterm-256color"},
                   {"LANG", "C.UTF-8"}};
    options.timeout = milliseconds(5000);
    return runProgram(tmux_, options);
}

}  // namespace velkorin::testing
