/*
 * Reads facts about the kernel, the host and the user from files under /proc and /etc and from the
 * output of uname and getent. Small helpers fetch the raw text, and the public functions cut the
 * wanted value out of it. Nothing is kept between calls, so each call reads its source anew and
 * the order of calls does not matter.
 */
#include "support/host_facts.hpp"

#include <unistd.h>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/process_runner.hpp"

namespace velkorin::testing::host_facts {
namespace {

// The line comes back without its newline. An empty file throws just like one that cannot be
// opened.
std::string firstLineOf(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line)) {
        throw std::runtime_error("cannot read " + path);
    }
    return line;
}

std::string output(const std::string& program, std::vector<std::string> args) {
    RunOptions options;
    options.args = std::move(args);
    options.timeout = std::chrono::milliseconds(10000);
    const RunResult r = runProgram(program, options);
    if (r.exitCode != 0 && r.exitCode != 2) {  // getent: 2 for a name that does not resolve
        throw std::runtime_error(program + " failed: " + r.err);
    }
    return r.out;
}

// The fields of the /etc/passwd line whose user id is uid; empty when there is none.
std::vector<std::string> passwdEntry(uid_t uid) {
    std::ifstream in("/etc/passwd");
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::stringstream parts(line);
        for (std::string field; std::getline(parts, field, ':');) {
            fields.push_back(field);
        }
        // passwdHome reads fields[5], so a shorter line must not match. The id is compared as
        // text: user id 1000 matches only the field "1000".
        if (fields.size() >= 6 && fields[2] == std::to_string(uid)) {
            return fields;
        }
    }
    return {};
}

}  // namespace

std::string hostName() {
    return firstLineOf("/proc/sys/kernel/hostname");
}

std::string osName() {
    return firstLineOf("/proc/sys/kernel/ostype");
}

std::string osVersion() {
    return firstLineOf("/proc/sys/kernel/osrelease");
}

std::string osArch() {
    std::string out = output("/usr/bin/uname", {"-m"});
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

std::string userName() {
    const std::vector<std::string> entry = passwdEntry(geteuid());
    return entry.empty() ? std::to_string(geteuid()) : entry[0];
}

std::optional<std::string> passwdHome() {
    const std::vector<std::string> entry = passwdEntry(getuid());
    if (entry.empty()) {
        return std::nullopt;
    }
    return entry[5];
}

std::vector<std::string> addressesOf(const std::string& name) {
    std::vector<std::string> addresses;
    std::stringstream lines(output("/usr/bin/getent", {"ahosts", name}));
    for (std::string line; std::getline(lines, line);) {
        const std::string address = line.substr(0, line.find_first_of(" \t"));
        if (!address.empty() &&
            std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
            addresses.push_back(address);
        }
    }
    return addresses;
}

}  // namespace velkorin::testing::host_facts
