/*
 * Puts a fake ssh on disk for the program under test and reads back what each run of it did. The
 * two sides talk through files in the state directory, numbered by run: plan writes plan.N before
 * the run, and the fake leaves its records and, after them, ready.N. A test therefore calls
 * waitForRun before it reads a run's records, and the destructor checks that no run with a known
 * process id is left alive.
 */
#include "support/fake_ssh.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sstream>
#include <thread>

#include "support/process_runner.hpp"
#include "support/wine_session.hpp"

namespace velkorin::testing {
FakeSsh::FakeSsh() {
    const bool windows = testingWindows();
    const auto program = bin_.path() / (windows ? "ssh.exe" : "ssh");
    std::filesystem::copy_file(windows ? VELKORIN_FAKE_SSH_EXE : VELKORIN_FAKE_SSH, program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    // The fake looks for this file beside itself; the Windows build needs the directory as a
    // Windows path.
    writeFile(bin_.path() / "state", (windows ? windowsPath(state_.path()) : state_.str()) + "\n");
}

FakeSsh::~FakeSsh() {
    for (int run = 1; run <= runCount(); ++run) {
        const pid_t started = pid(run);
        // pid gives -1 for a run without a recorded id, and kill(-1) would signal every process
        // the user may signal, so only positive ids go on.
        if (started > 0 && !processGone(started, std::chrono::milliseconds(3000))) {
            ADD_FAILURE() << "ssh run " << run << " (pid " << started << ") outlived the test";
            ::kill(started, SIGKILL);
        }
    }
}

void FakeSsh::plan(const std::vector<Run>& runs) const {
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Run& run = runs[i];
        std::ostringstream line;
        if (run.stayAlive) {
            line << "stay";
        } else {
            // Adding 1000 and dropping the first digit keeps the leading zeros of the
            // milliseconds: for 1050 ms the remainder 50 becomes 1050, then 050, so with exit
            // status 0 the line reads "0 1.050".
            line << run.exitStatus << " " << run.duration.count() / 1000 << "."
                 << std::to_string(1000 + run.duration.count() % 1000).substr(1);
        }
        writeFile(state_.path() / ("plan." + std::to_string(i + 1)), line.str() + "\n");
    }
}

std::string FakeSsh::recorded(const std::string& what, int run) const {
    return readFile(state_.path() / (what + "." + std::to_string(run)));
}

int FakeSsh::runCount() const {
    const std::string count = readFile(state_.path() / "count");
    return count.empty() ? 0 : std::stoi(count);
}

pid_t FakeSsh::pid(int run) const {
    // Empty when the run found no process id of its own to record.
    const std::string text = recorded("pid", run);
    return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
}

std::vector<std::string> FakeSsh::arguments(int run) const {
    std::vector<std::string> words;
    std::istringstream in(recorded("args", run));
    std::string word;
    while (std::getline(in, word)) {
        words.push_back(word);
    }
    return words;
}

std::optional<std::string> FakeSsh::environment(int run, const std::string& name) const {
    const auto path = state_.path() / ("env." + name + "." + std::to_string(run));
    // A missing file means the variable was unset, an empty file that it was set to nothing. The
    // fake writes such files for four names only; environmentBlock has the others.
    if (!std::filesystem::exists(path)) {
        return std::nullopt;
    }
    return readFile(path);
}

std::vector<std::string> FakeSsh::environmentBlock(int run) const {
    std::vector<std::string> entries;
    std::istringstream in(recorded("environ", run));
    std::string entry;
    while (std::getline(in, entry, '\0')) {
        entries.push_back(entry);
    }
    return entries;
}

std::string FakeSsh::console(int run) const {
    return recorded("console", run);
}

std::string FakeSsh::askpassMode(int run) const {
    std::string mode = recorded("mode", run);
    while (!mode.empty() && mode.back() == '\n') {
        mode.pop_back();
    }
    return mode;
}

std::string FakeSsh::askpassScript(int run) const {
    return recorded("script", run);
}

std::string FakeSsh::askpassOutput(int run) const {
    return recorded("askpass", run);
}

bool FakeSsh::waitForRun(int run, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto ready = state_.path() / ("ready." + std::to_string(run));
    // The file is looked for before the clock, so a timeout of zero still finds a run that is
    // ready.
    while (!std::filesystem::exists(ready)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

const std::string& askpassScriptText() {
    static const std::string shell =
        "#!/bin/sh\n"
        "printf '%s' \"$SSH_TUNNEL_SECRET\"\n";
    // Delayed expansion puts the secret in after the line is parsed, so characters such as & in it
    // are not taken as commands.
    static const std::string batch =
        "@echo off & setlocal EnableDelayedExpansion\r\n"
        "echo(!SSH_TUNNEL_SECRET!\r\n";
    return testingWindows() ? batch : shell;
}

const std::string& askpassNamePattern() {
    static const std::string pattern =
        testingWindows() ? "velkorin-askpass-[0-9]+\\.bat" : "velkorin-askpass-[0-9]+\\.sh";
    return pattern;
}

void expectAskpassGives(const FakeSsh& ssh, int run, const std::string& secret) {
    if (!testingWindows()) {
        EXPECT_EQ(ssh.askpassOutput(run), secret);
        return;
    }
    EXPECT_EQ(ssh.askpassScript(run), askpassScriptText());
    EXPECT_EQ(ssh.environment(run, "SSH_TUNNEL_SECRET"), secret);
}

}  // namespace velkorin::testing
