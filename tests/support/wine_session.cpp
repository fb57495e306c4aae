#include "support/wine_session.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/process_runner.hpp"

namespace velkorin::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Environment = std::map<std::string, std::string>;

// The user whose folder the template keeps; the sessions' users are the names of their homes.
const std::string TEMPLATE_USER = "velkorin";
const std::string TEMP_PLACEHOLDER = "@VELKORIN_TEMP@";
const char* const READY_MARK = ".velkorin-template-ready";

// The directories that hold Linux programs only; a Windows program finds nothing there.
const std::set<std::string> SYSTEM_DIRECTORIES = {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin",
                                                  "/usr/bin",        "/sbin",          "/bin"};

// Wine's own processes, which every session has; anything else still running at the end is a
// program that a test started or that the program under test left behind.
const std::set<std::string> WINE_PROCESSES = {
    "wineserver",   "wineserver64", "services.exe", "explorer.exe",        "winedevice.exe",
    "plugplay.exe", "svchost.exe",  "rpcss.exe",    "conhost.exe",         "wineboot.exe",
    "rundll32.exe", "tabtip.exe",   "start.exe",    "winemenubuilder.exe",
};

// A registry file writes each backslash of a value twice.
std::string registryText(const std::string& value) {
    std::string out;
    for (const char ch : value) {
        out += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
    }
    return out;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to,
                       int& count) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
        ++count;
    }
    return text;
}

Environment wineEnvironment(const fs::path& prefix, const std::string& user) {
    return {
        {"WINEPREFIX", prefix.string()},
        {"WINEDEBUG", "-all"},
        // No menu entries for the Linux desktop; no Mono or Gecko installer.
        {"WINEDLLOVERRIDES", "winemenubuilder.exe=d;mscoree,mshtml="},
        // Wine keeps files of its own under the Linux home; the prefix holds that one.
        {"HOME", (prefix / "unix-home").string()},
        // The Windows user name, and so the name of the user folder.
        {"USER", user},
        // Without it wine garbles the non-ASCII arguments.
        {"LANG", "C.UTF-8"},
        {"PATH", "/usr/bin:/bin"},
    };
}

void runWineTool(const std::vector<std::string>& command, const Environment& env,
                 milliseconds timeout) {
    RunOptions options;
    options.args.assign(command.begin() + 1, command.end());
    options.env = env;
    options.timeout = timeout;
    const RunResult r = runProgram(command[0], options);
    if (r.timedOut || r.exitCode != 0) {
        throw std::runtime_error(command[0] + " " + options.args[0] + " failed (" +
                                 std::to_string(r.exitCode) + "): " + r.err);
    }
}

// The user folders resolve %USERPROFILE% at each session start, and would then make folders
// (AppData) in the test's home; written out, they stay in the template user's folder. The
// temporary folder becomes a placeholder that each session fills in.
void adaptUserRegistry(const fs::path& file) {
    std::string text = readFile(file);
    int profiles = 0;
    int temps = 0;
    text = replaceAll(text, "%USERPROFILE%", registryText("C:\\users\\" + TEMPLATE_USER), profiles);
    const std::string defaultTemp = registryText("C:\\users\\" + TEMPLATE_USER + "\\Temp");
    for (const char* name : {"\"TEMP\"=\"", "\"TMP\"=\""}) {
        text = replaceAll(text, name + defaultTemp + "\"", name + TEMP_PLACEHOLDER + "\"", temps);
    }
    if (profiles == 0 || temps != 2) {
        throw std::runtime_error("unexpected layout of " + file.string());
    }
    writeFile(file, text);
}

void makeTemplate(const fs::path& dir) {
    const fs::path building = dir.string() + ".new";
    std::error_code ignored;
    fs::remove_all(building, ignored);
    fs::create_directories(building / "unix-home");
    const Environment env = wineEnvironment(building, TEMPLATE_USER);
    runWineTool({VELKORIN_WINE, "wineboot", "--init"}, env, seconds(180));
    // What a current Windows reports (windowsProductName), not wine's default of Windows 7.
    runWineTool({VELKORIN_WINE, "winecfg", "/v", "win10"}, env, seconds(60));
    // The registry reaches its files when the server ends.
    runWineTool({VELKORIN_WINESERVER, "--wait"}, env, seconds(60));
    adaptUserRegistry(building / "user.reg");
    writeFile(building / READY_MARK, "");
    fs::remove_all(dir, ignored);
    fs::rename(building, dir);
}

// The template prefix, made by the first test that needs it while the others wait.
const fs::path& wineTemplate() {
    static const fs::path dir = [] {
        const fs::path path = VELKORIN_WINE_TEMPLATE;
        if (fs::exists(path / READY_MARK)) {
            return path;
        }
        fs::create_directories(path.parent_path());
        const int lock =
            ::open((path.string() + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
            throw std::runtime_error("cannot lock " + path.string() + ".lock");
        }
        try {
            if (!fs::exists(path / READY_MARK)) {
                makeTemplate(path);
            }
        } catch (...) {
            ::close(lock);
            throw;
        }
        ::close(lock);
        return path;
    }();
    return dir;
}

bool hardLinked(const fs::path& relative) {
    const std::string top = relative.begin() == relative.end() ? "" : relative.begin()->string();
    const std::string second = std::distance(relative.begin(), relative.end()) > 1
                                   ? std::next(relative.begin())->string()
                                   : "";
    return top == "drive_c" && (second == "windows" || second.starts_with("Program Files"));
}

// Copies the template: the system folders, which nothing writes to, as hard links; the
// registry, the user folders and the rest as copies of their own.
void copyTemplate(const fs::path& from, const fs::path& to) {
    for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator();
         ++it) {
        const fs::path relative = it->path().lexically_relative(from);
        const std::string name = relative.string();
        if (name == READY_MARK || name == "wineserver" || name.starts_with("unix-home")) {
            if (it->is_directory()) {
                it.disable_recursion_pending();
            }
            continue;
        }
        const fs::path target = to / relative;
        if (it->is_symlink()) {
            fs::copy_symlink(it->path(), target);
        } else if (it->is_directory()) {
            fs::create_directory(target);
        } else if (hardLinked(relative)) {
            fs::create_hard_link(it->path(), target);
        } else {
            fs::copy_file(it->path(), target);
        }
    }
}

std::string lowerCase(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

struct SessionProcess {
    pid_t pid;
    std::string name;  // the file name of its program, in lower case
};

// The processes whose environment names the prefix: wine's, and the programs run in it.
std::vector<SessionProcess> processesOf(const fs::path& prefix) {
    const std::string entry = "WINEPREFIX=" + prefix.string();
    std::vector<SessionProcess> found;
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string pidText = it->path().filename().string();
        if (pidText.empty() || !std::ranges::all_of(pidText, ::isdigit)) {
            continue;
        }
        std::istringstream environ(readFile(it->path() / "environ"));
        bool ours = false;
        for (std::string item; std::getline(environ, item, '\0');) {
            ours = ours || item == entry;
        }
        if (!ours) {
            continue;
        }
        std::string program = readFile(it->path() / "cmdline");
        program = program.substr(0, program.find('\0'));
        const std::size_t slash = program.find_last_of("\\/");
        program = lowerCase(slash == std::string::npos ? program : program.substr(slash + 1));
        while (!program.empty() && program.back() == ' ') {
            program.pop_back();
        }
        found.push_back({static_cast<pid_t>(std::stol(pidText)), program});
    }
    return found;
}

}  // namespace

bool ownerAlone(const std::string& descriptor) {
    const std::size_t ownerAt = descriptor.find("O:");
    const std::size_t daclAt = descriptor.find("D:");
    if (ownerAt == std::string::npos || daclAt == std::string::npos) {
        return false;
    }
    std::size_t ownerEnd = descriptor.size();
    for (const char* next : {"G:", "D:", "S:"}) {
        ownerEnd = std::min(ownerEnd, descriptor.find(next, ownerAt + 2));
    }
    const std::string owner = descriptor.substr(ownerAt + 2, ownerEnd - ownerAt - 2);
    const std::string dacl = descriptor.substr(daclAt + 2);
    bool ownerIn = false;
    for (std::size_t open = dacl.find('('); open != std::string::npos;
         open = dacl.find('(', open + 1)) {
        const std::string entry = dacl.substr(open + 1, dacl.find(')', open) - open - 1);
        const std::string type = entry.substr(0, entry.find(';'));
        const std::string sid = entry.substr(entry.rfind(';') + 1);
        if (type != "A") {
            continue;
        }
        if (sid == owner) {
            ownerIn = true;
        } else if (sid != "SY") {
            return false;
        }
    }
    return ownerIn;
}

std::string windowsProductName() {
    return "Windows 10";
}

std::string windowsVersion() {
    // The values under ...\Windows NT\CurrentVersion, as the registry file writes them.
    const std::string registry = readFile(wineTemplate() / "system.reg");
    const auto value = [&](const std::string& name) {
        const std::size_t at = registry.find("\n\"" + name + "\"=");
        return at == std::string::npos
                   ? std::string()
                   : registry.substr(at + name.size() + 4,
                                     registry.find('\n', at + 1) - at - name.size() - 4);
    };
    const auto dword = [&](const std::string& name) {
        const std::string text = value(name);  // dword:0000000a
        return text.starts_with("dword:") ? std::to_string(std::stoul(text.substr(6), nullptr, 16))
                                          : std::string("?");
    };
    std::string build = value("CurrentBuildNumber");  // "19043"
    build = build.size() >= 2 ? build.substr(1, build.size() - 2) : "?";
    return dword("CurrentMajorVersionNumber") + "." + dword("CurrentMinorVersionNumber") + "." +
           build;
}

std::string windowsPath(const fs::path& path) {
    std::string out = "Z:" + fs::absolute(path).lexically_normal().string();
    std::ranges::replace(out, '/', '\\');
    return out;
}

WineSession::WineSession(const fs::path& home, const fs::path& temp)
    : user_(home.filename().string()) {
    copyTemplate(wineTemplate(), prefix_.path());
    fs::create_directories(prefix_.path() / "unix-home");
    fs::create_directory_symlink(fs::absolute(home), prefix_.path() / "drive_c" / "users" / user_);
    const fs::path userRegistry = prefix_.path() / "user.reg";
    int filled = 0;
    // A relative TMPDIR stays relative, as the Linux program would see it.
    std::string tempFolder = temp.string();
    if (temp.is_absolute()) {
        tempFolder = windowsPath(temp);
    } else {
        std::ranges::replace(tempFolder, '/', '\\');
    }
    writeFile(userRegistry, replaceAll(readFile(userRegistry), TEMP_PLACEHOLDER,
                                       registryText(tempFolder), filled));
    // A server that stays until it is told to end, and a first program that does the session's
    // start-up work (some 0.7 s), so that the program under test starts as fast as it would.
    const Environment env = wineEnvironment(prefix_.path(), user_);
    runWineTool({VELKORIN_WINESERVER, "--persistent"}, env, seconds(30));
    runWineTool({VELKORIN_WINE, "hostname"}, env, seconds(60));
}

WineSession::~WineSession() {
    std::vector<std::string> left;
    for (const SessionProcess& process : processesOf(prefix_.path())) {
        if (!WINE_PROCESSES.contains(process.name)) {
            left.push_back(process.name + " (pid " + std::to_string(process.pid) + ")");
        }
    }
    if (!left.empty()) {
        std::string names;
        for (const std::string& name : left) {
            names += " " + name;
        }
        ADD_FAILURE() << "still running at the end of the test:" << names;
    }
    RunOptions kill;
    kill.args = {"--kill"};
    kill.env = wineEnvironment(prefix_.path(), user_);
    kill.timeout = seconds(20);
    runProgram(VELKORIN_WINESERVER, kill);
    const auto deadline = Clock::now() + seconds(10);
    std::vector<SessionProcess> remaining = processesOf(prefix_.path());
    while (!remaining.empty() && Clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(20));
        remaining = processesOf(prefix_.path());
    }
    for (const SessionProcess& process : remaining) {
        ADD_FAILURE() << process.name << " (pid " << process.pid << ") outlived wineserver --kill";
        ::kill(process.pid, SIGKILL);
    }
}

std::vector<std::string> WineSession::command(const std::string& program,
                                              const std::vector<std::string>& args) const {
    std::vector<std::string> words{VELKORIN_WINE, program};
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

Environment WineSession::environment(const Environment& linuxEnvironment) const {
    Environment env = linuxEnvironment;
    std::string searchPath;
    if (const auto path = env.find("PATH"); path != env.end()) {
        std::istringstream dirs(path->second);
        for (std::string dir; std::getline(dirs, dir, ':');) {
            if (!dir.empty() && !SYSTEM_DIRECTORIES.contains(dir)) {
                searchPath += (searchPath.empty() ? "" : ";") + windowsPath(dir);
            }
        }
    }
    env.erase("HOME");
    env.erase("TMPDIR");
    for (const auto& [name, value] : wineEnvironment(prefix_.path(), user_)) {
        env[name] = value;
    }
    if (!searchPath.empty()) {
        env["WINEPATH"] = searchPath;
    }
    return env;
}

std::string WineSession::userFolder() const {
    return "C:\\users\\" + user_;
}

const WineSession& WineSessions::forRun(const Environment& linuxEnvironment) {
    const auto value = [&](const char* name) {
        const auto it = linuxEnvironment.find(name);
        return it == linuxEnvironment.end() ? std::string() : it->second;
    };
    const std::pair<std::string, std::string> key{value("HOME"), value("TMPDIR")};
    if (key.first.empty() || key.second.empty()) {
        throw std::runtime_error("a run of a Windows program needs HOME and TMPDIR");
    }
    std::unique_ptr<WineSession>& session = sessions_[key];
    if (!session) {
        session = std::make_unique<WineSession>(key.first, key.second);
    }
    return *session;
}

}  // namespace velkorin::testing
