// The fake `ssh` of the black-box tests, built for Linux and for Windows. It takes the state
// directory from the file "state" beside itself and records each run there under its number
// (1, 2, ...): its process id, its whole environment, its console (on Windows), its arguments,
// the askpass entries of its environment, the askpass script's access, content and output; then it
// does what the plan of that run says: "stay" (alive for at most 30 seconds until it is ended) or
// "STATUS SECONDS" (exit with STATUS after SECONDS). A run without a plan stays. The Windows build
// has a second use, below main.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <aclapi.h>
#include <sddl.h>
#include <windows.h>
#include <cwctype>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#endif

namespace {

namespace fs = std::filesystem;

const char* const RECORDED_ENTRIES[] = {"SSH_ASKPASS", "SSH_ASKPASS_REQUIRE", "DISPLAY",
                                        "SSH_TUNNEL_SECRET"};

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string firstLine(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
        line.pop_back();
    }
    return line;
}

#ifdef _WIN32

std::string utf8(const std::wstring& text) {
    if (text.empty()) {
        return "";
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

std::wstring wide(const std::string& text) {
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

fs::path toPath(const std::string& text) {
    return fs::path(wide(text));
}

fs::path ownDirectory() {
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return fs::path(path).parent_path();
}

std::optional<std::string> environmentEntry(const char* name) {
    const std::wstring wname = wide(name);
    const DWORD size = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (size == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
            return std::nullopt;
        }
        return std::string();
    }
    std::wstring value(size, L'\0');
    value.resize(GetEnvironmentVariableW(wname.c_str(), value.data(), size));
    return utf8(value);
}

std::wstring lowerCase(std::wstring text) {
    for (wchar_t& ch : text) {
        ch = static_cast<wchar_t>(towlower(ch));
    }
    return text;
}

// The words of a NUL-separated list, as /proc gives a command line.
std::vector<std::string> nulSeparated(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; std::getline(in, word, '\0');) {
        words.push_back(word);
    }
    return words;
}

// The whole environment as the system handed it over: "NAME=value" entries, each ended by NUL.
std::string environmentBlock() {
    std::string block;
    wchar_t* strings = GetEnvironmentStringsW();
    for (const wchar_t* entry = strings; entry != nullptr && *entry != L'\0';
         entry += wcslen(entry) + 1) {
        block += utf8(entry) + '\0';
    }
    FreeEnvironmentStringsW(strings);
    return block;
}

// The Linux process id that the tests can watch. Wine opens files in its server, so /proc/self
// would be the server's: this run is the wine process of this prefix whose command line is
// this program's name and arguments. Of several (another test's run can look alike only in
// another prefix), the one started last; none when wine is not there.
std::string processId(const std::vector<std::string>& arguments) {
    const std::string prefix = "WINEPREFIX=" + environmentEntry("WINEPREFIX").value_or("");
    std::string found;
    unsigned long long latest = 0;
    std::error_code error;
    for (fs::directory_iterator it(fs::path(L"Z:\\proc"), error), end; !error && it != end;
         it.increment(error)) {
        const std::wstring pid = it->path().filename().wstring();
        if (pid.empty() || pid.find_first_not_of(L"0123456789") != std::wstring::npos) {
            continue;
        }
        // Wine writes the words over the memory of the ones it was started with; the rest of
        // that memory reads as empty words.
        std::vector<std::string> words = nulSeparated(readAll(it->path() / L"cmdline"));
        while (!words.empty() && words.back().empty()) {
            words.pop_back();
        }
        if (words.empty()) {
            continue;
        }
        std::string name = words.front().substr(words.front().find_last_of("\\/") + 1);
        name = utf8(lowerCase(wide(name)));
        words.erase(words.begin());
        if ((name != "ssh" && name != "ssh.exe") || words != arguments) {
            continue;
        }
        const std::vector<std::string> entries = nulSeparated(readAll(it->path() / L"environ"));
        if (std::find(entries.begin(), entries.end(), prefix) == entries.end()) {
            continue;
        }
        // The start time is the 22nd field of stat, the 20th after the name's closing bracket.
        std::istringstream stat(readAll(it->path() / L"stat"));
        std::string field;
        std::getline(stat, field, ')');
        int count = 0;
        while (count < 20 && stat >> field) {
            ++count;
        }
        const unsigned long long start = count == 20 ? std::stoull(field) : 0;
        if (found.empty() || start >= latest) {
            found = utf8(pid);
            latest = start;
        }
    }
    return found;
}

// The file's access list, in the security descriptor language ("D:P(A;;FA;;;S-1-5-...)"),
// the Windows counterpart of the mode bits.
std::string access(const std::string& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(wide(path).c_str(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION, nullptr,
                              nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return "<no security information>";
    }
    LPWSTR text = nullptr;
    std::string out = "<unreadable>";
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION,
            &text, nullptr)) {
        out = utf8(text);
        LocalFree(text);
    }
    LocalFree(descriptor);
    return out;
}

// Runs the askpass program as ssh does: the program with the prompt as its one argument,
// standard output read whole. A batch file runs through the command interpreter.
std::string runAskpass(const std::string& program) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        return "<no pipe>";
    }
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring commandLine = L"\"" + wide(program) + L"\" \"password: \"";
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process);
    CloseHandle(writeEnd);
    std::string out;
    if (started) {
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0) {
            out.append(buffer, n);
        }
        WaitForSingleObject(process.hProcess, 30000);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    } else {
        out = "<could not start: " + std::to_string(GetLastError()) + ">";
    }
    CloseHandle(readEnd);
    return out;
}

// The console that this run has, which the askpass script's interpreter then shares: a "hidden
// console", a "console window", or "no console" (a console program that it started would open
// a new one).
std::string console() {
    HANDLE screen =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (screen == INVALID_HANDLE_VALUE) {
        return "no console";
    }
    CloseHandle(screen);
    // Wine gives a console program that starts without one a console that cannot be used.
    if (GetConsoleOutputCP() == 0) {
        return "no console";
    }
    return GetConsoleWindow() != nullptr ? "console window" : "hidden console";
}

// A run that stays lets go of the standard handles, so that nothing waits for it to close them.
void releaseStandardHandles() {
    for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        CloseHandle(GetStdHandle(which));
        SetStdHandle(which, nullptr);
    }
}

#else

fs::path toPath(const std::string& text) {
    return fs::path(text);
}

fs::path ownDirectory() {
    return fs::read_symlink("/proc/self/exe").parent_path();
}

std::optional<std::string> environmentEntry(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

std::string processId(const std::vector<std::string>&) {
    return std::to_string(getpid());
}

// A Windows matter.
std::string console() {
    return "";
}

std::string environmentBlock() {
    return readAll("/proc/self/environ");
}

std::string access(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        return "";
    }
    std::ostringstream mode;
    mode << std::oct << (st.st_mode & 07777);
    return mode.str();
}

std::string runAskpass(const std::string& program) {
    int fds[2];
    if (pipe(fds) != 0) {
        return "<no pipe>";
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        execl(program.c_str(), program.c_str(), "password: ", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
        } else if (errno != EINTR) {
            break;
        }
    }
    close(fds[0]);
    int status = 0;
    if (pid > 0) {
        waitpid(pid, &status, 0);
    }
    return out;
}

void releaseStandardHandles() {
    const int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) {
        dup2(null, fd);
    }
    close(null);
}

#endif

void sleepFor(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

int fake(const std::vector<std::string>& arguments) {
    const fs::path state = toPath(firstLine(readAll(ownDirectory() / "state")));
    const std::string count = readAll(state / "count");
    const std::string n = std::to_string((count.empty() ? 0 : std::stoi(count)) + 1);
    write(state / "count", n + "\n");
    if (const std::string pid = processId(arguments); !pid.empty()) {
        write(state / ("pid." + n), pid + "\n");
    }
    write(state / ("environ." + n), environmentBlock());
    write(state / ("console." + n), console());
    std::string words;
    for (const std::string& argument : arguments) {
        words += argument + "\n";
    }
    write(state / ("args." + n), words);
    for (const char* name : RECORDED_ENTRIES) {
        if (const std::optional<std::string> value = environmentEntry(name)) {
            write(state / ("env." + std::string(name) + "." + n), *value);
        }
    }
    const std::string askpass = environmentEntry("SSH_ASKPASS").value_or("");
    if (!askpass.empty()) {
        write(state / ("mode." + n), access(askpass) + "\n");
        write(state / ("script." + n), readAll(toPath(askpass)));
        write(state / ("askpass." + n), runAskpass(askpass));
    }
    write(state / ("ready." + n), "");

    std::istringstream plan(readAll(state / ("plan." + n)));
    std::string first;
    double seconds = 0;
    if (!(plan >> first) || first == "stay" || !(plan >> seconds)) {
        releaseStandardHandles();
        sleepFor(30);
        return 0;
    }
    sleepFor(seconds);
    return std::stoi(first);
}

}  // namespace

#ifdef _WIN32
// Named show-access.exe, the program prints the access of each file it is given instead, for the
// tests of what the Windows program leaves behind.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.push_back(utf8(argv[i]));
    }
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    if (lowerCase(fs::path(self).filename().wstring()) == L"show-access.exe") {
        std::string out;
        for (const std::string& path : arguments) {
            out += access(path) + "\n";
        }
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()),
                  &written, nullptr);
        return 0;
    }
    return fake(arguments);
}
#else
int main(int argc, char** argv) {
    return fake(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
