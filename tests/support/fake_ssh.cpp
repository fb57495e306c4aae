#include "support/fake_ssh.hpp"

#include <sys/stat.h>
#include <filesystem>
#include <sstream>
#include <thread>

namespace velkorin::testing {
namespace {

const char* const RECORDED_ENTRIES[] = {"SSH_ASKPASS", "SSH_ASKPASS_REQUIRE", "DISPLAY",
                                        "SSH_TUNNEL_SECRET"};

std::string script(const std::string& stateDir) {
    std::string s =
        "#!/bin/sh\n"
        "state='" +
        stateDir +
        "'\n"
        "n=$(($(cat \"$state/count\" 2>/dev/null || echo 0) + 1))\n"
        "echo \"$n\" > \"$state/count\"\n"
        "echo \"$$\" > \"$state/pid.$n\"\n"
        "cat /proc/$$/environ > \"$state/environ.$n\"\n"
        "printf '%s\\n' \"$@\" > \"$state/args.$n\"\n";
    for (const char* name : RECORDED_ENTRIES) {
        const std::string var(name);
        s += "if [ \"${" + var + "+set}\" = set ]; then printf '%s' \"$" + var +
             "\" > \"$state/env." + var + ".$n\"; fi\n";
    }
    s += "if [ -n \"$SSH_ASKPASS\" ]; then\n"
         "  stat -c %a \"$SSH_ASKPASS\" > \"$state/mode.$n\"\n"
         "  cat \"$SSH_ASKPASS\" > \"$state/script.$n\"\n"
         "  \"$SSH_ASKPASS\" \"password: \" > \"$state/askpass.$n\"\n"
         "fi\n"
         "touch \"$state/ready.$n\"\n"
         "plan=$(cat \"$state/plan.$n\" 2>/dev/null || echo stay)\n"
         "if [ \"$plan\" = stay ]; then exec sleep 30 </dev/null >/dev/null 2>&1; fi\n"
         "set -- $plan\n"
         "sleep \"$2\" </dev/null >/dev/null 2>&1\n"
         "exit \"$1\"\n";
    return s;
}

}  // namespace

FakeSsh::FakeSsh() {
    const auto program = bin_.path() / "ssh";
    writeFile(program, script(state_.str()));
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
}

void FakeSsh::plan(const std::vector<Run>& runs) const {
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Run& run = runs[i];
        std::ostringstream line;
        if (run.stayAlive) {
            line << "stay";
        } else {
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
    while (!std::filesystem::exists(ready)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace velkorin::testing
