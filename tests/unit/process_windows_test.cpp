#include <gtest/gtest.h>
#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "platform/exit_hooks.hpp"
#include "platform/job_assignment_windows.hpp"
#include "platform/process.hpp"
#include "platform/system_error.hpp"
#include "platform/wide_text.hpp"
#include "run_self_windows.hpp"
#include "support/capture.hpp"
#include "support/system.hpp"
#include "support/temp_dir.hpp"

namespace velkorin::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testing::ScopedEnv;
using testing::TempDir;

// A child that waits on its standard input: it ends only when that ends, or when it is ended.
std::vector<std::string> waitingOnStdin() {
    return {"cmd", "/c", "set", "/p", "x=", "&", "exit", "5"};
}

// A child that runs for a minute whatever its input does.
std::vector<std::string> longRunning() {
    return {"ping", "-n", "60", "127.0.0.1"};
}

// The processes that the process started, found within a few seconds.
std::vector<DWORD> childrenOf(DWORD parent) {
    const auto deadline = Clock::now() + milliseconds(10000);
    while (Clock::now() < deadline) {
        std::vector<DWORD> found;
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        PROCESSENTRY32W entry{};
        // The size must be set before the first call, or Process32FirstW fails.
        entry.dwSize = sizeof entry;
        for (BOOL more = Process32FirstW(snapshot, &entry); more;
             more = Process32NextW(snapshot, &entry)) {
            if (entry.th32ParentProcessID == parent) {
                found.push_back(entry.th32ProcessID);
            }
        }
        CloseHandle(snapshot);
        // An empty snapshot may just mean that the parent has not started anything yet, so another
        // is taken until the deadline, and then the empty result makes the caller's assertion
        // fail.
        if (!found.empty()) {
            return found;
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
    return {};
}

// Whether the process has ended, or ends within the time.
bool endsWithin(DWORD pid, DWORD ms) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    // A pid that cannot be opened is taken as a process that is already gone. With a time of 0 the
    // wait below merely polls.
    if (process == nullptr) {
        return true;
    }
    const bool ended = WaitForSingleObject(process, ms) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

TEST(ChildProcessWindows, ReportsTheExitCode) {
    // Windows exit codes have 32 bits, so 70000 must come back whole and not cut to a byte, which
    // would give 112, and -1 must come back as a signed value.
    for (int code : {0, 3, 255, 70000, -1}) {
        ChildProcess child({"cmd", "/c", "exit", std::to_string(code)}, {});
        EXPECT_EQ(child.waitFor(), code);
        EXPECT_EQ(child.waitFor(), code) << "second wait";
        EXPECT_FALSE(child.alive());
    }
}

TEST(ChildProcessWindows, StdinStaysOpenUntilTheChildIsKilled) {
    ChildProcess child(waitingOnStdin(), {});
    // At the end of its input the child would have exited with 5 long before.
    std::this_thread::sleep_for(milliseconds(500));
    ASSERT_TRUE(child.alive());
    const auto start = Clock::now();
    child.kill();
    // A killed child reports 1, which differs from the 5 it would give at the end of its input.
    EXPECT_EQ(child.waitFor(), 1);
    EXPECT_LT(Clock::now() - start, milliseconds(5000));
    EXPECT_FALSE(child.alive());
    child.kill();
    EXPECT_EQ(child.waitFor(), 1);
}

TEST(ChildProcessWindows, AKillFromAnotherThreadEndsAWait) {
    ChildProcess child(waitingOnStdin(), {});
    int status = -1;
    std::thread waiter([&] { status = child.waitFor(); });
    std::this_thread::sleep_for(milliseconds(100));
    child.kill();
    waiter.join();
    EXPECT_EQ(status, 1);
}

TEST(ChildProcessWindows, KillEndsWhatTheChildStartedToo) {
    ChildProcess child({"cmd", "/c", "ping", "-n", "60", "127.0.0.1"}, {});
    // The pids are collected before the kill, as a process that has ended can no longer be found
    // in a snapshot.
    const std::vector<DWORD> grandchildren = childrenOf(static_cast<DWORD>(child.pid()));
    ASSERT_FALSE(grandchildren.empty());
    child.kill();
    child.waitFor();
    for (DWORD pid : grandchildren) {
        EXPECT_TRUE(endsWithin(pid, 5000)) << pid;
    }
}

TEST(ChildProcessWindows, DestroyingARunningChildEndsIt) {
    DWORD pid = 0;
    const auto start = Clock::now();
    {
        ChildProcess child(longRunning(), {});
        pid = static_cast<DWORD>(child.pid());
        ASSERT_FALSE(endsWithin(pid, 0));
    }
    // The time of 0 demands that the child has ended by the time the destructor returns.
    EXPECT_TRUE(endsWithin(pid, 0));
    EXPECT_LT(Clock::now() - start, milliseconds(5000)) << "the child was waited for, not ended";
}

// The helper for the next test, which starts it by name in a second process; the DISABLED_ prefix
// keeps it out of normal runs. The temporary stream closes at the end of its statement, so the pid
// is in the file before the sleep, during which the helper still holds its child.
TEST(ChildProcessWindowsHelper, DISABLED_StartsAChildAndWaits) {
    ChildProcess child(longRunning(), {});
    std::ofstream(*testing::getEnv("VELKORIN_TEST_PID_FILE")) << child.pid();
    std::this_thread::sleep_for(milliseconds(30000));
}

TEST(ChildProcessWindows, TheChildDoesNotOutliveAProcessKilledHard) {
    TempDir dir;
    const auto pidFile = dir.path() / "pid";
    ScopedEnv file("VELKORIN_TEST_PID_FILE", pidFile.string());
    HANDLE nowhere = testing::nullDevice();
    HANDLE helper =
        testing::startOwnTest("ChildProcessWindowsHelper.DISABLED_StartsAChildAndWaits", nowhere);
    CloseHandle(nowhere);
    ASSERT_NE(helper, nullptr);
    DWORD pid = 0;
    const auto deadline = Clock::now() + milliseconds(10000);
    while (pid == 0 && Clock::now() < deadline) {
        // While the file is missing or empty the read fails and pid stays 0, which keeps the loop
        // going.
        std::ifstream(pidFile) >> pid;
        std::this_thread::sleep_for(milliseconds(20));
    }
    ASSERT_NE(pid, 0u);
    // Opened while the helper still runs: the handle keeps referring to this child even if its pid
    // were reused later.
    HANDLE child = OpenProcess(SYNCHRONIZE, FALSE, pid);
    ASSERT_NE(child, nullptr);
    // TerminateProcess runs no destructors in the helper, so the child cannot have been ended by
    // the ChildProcess object there. Left alone, ping would run far beyond the 5 seconds waited
    // for.
    TerminateProcess(helper, 1);
    EXPECT_EQ(WaitForSingleObject(child, 5000), WAIT_OBJECT_0) << "child " << pid << " still runs";
    CloseHandle(child);
    CloseHandle(helper);
}

TEST(ChildProcessWindows, EnvironmentEntriesAreSetOnTopOfOursWhateverTheirCase) {
    ScopedEnv inherited("VELKORIN_TEST_INHERITED", "kept");
    // Windows compares variable names without regard to case, so this lowercase name and the
    // uppercase entry given to the child are one variable and must appear once in its output.
    ScopedEnv replaced("velkorin_test_replaced", "old");
    ScopedEnv added("VELKORIN_TEST_ADDED", std::nullopt);
    const std::string out = testing::captureStdout([] {
        // With a name prefix, set lists the variables that start with it, so the output shows both
        // the values and any duplicate.
        ChildProcess child({"cmd", "/c", "set", "VELKORIN_TEST_"},
                           {{"VELKORIN_TEST_REPLACED", "new value"},
                            {"VELKORIN_TEST_ADDED", "a'b\"c %d% !e!"},
                            {"VELKORIN_TEST_EMPTY", ""}});
        EXPECT_EQ(child.waitFor(), 0);
    });
    EXPECT_EQ(out,
              "VELKORIN_TEST_ADDED=a'b\"c %d% !e!\r\n"
              "VELKORIN_TEST_EMPTY=\r\n"
              "VELKORIN_TEST_INHERITED=kept\r\n"
              "VELKORIN_TEST_REPLACED=new value\r\n");
    // Our own environment is untouched.
    EXPECT_EQ(testing::getEnv("VELKORIN_TEST_REPLACED"), "old");
    EXPECT_EQ(testing::getEnv("VELKORIN_TEST_ADDED"), std::nullopt);
}

// This test program, to be started as a child with one of its disabled tests.
std::vector<std::string> ownTest(const std::string& test) {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return {platform::toUtf8(self), "--gtest_also_run_disabled_tests", "--gtest_filter=" + test};
}

TEST(ChildProcessWindowsHelper, DISABLED_WritesItsEnvironment) {
    wchar_t* strings = GetEnvironmentStringsW();
    const wchar_t* end = strings;
    while (*end != L'\0') {
        end += std::wcslen(end) + 1;
    }
    std::ofstream(*testing::getEnv("VELKORIN_TEST_ENV_FILE"), std::ios::binary)
        .write(reinterpret_cast<const char*>(strings),
               static_cast<std::streamsize>((end - strings) * sizeof(wchar_t)));
    FreeEnvironmentStringsW(strings);
}

// A variable of this process, set as UTF-16 as it is, for one scope.
class WideEnv {
  public:
    WideEnv(std::wstring name, const std::wstring& value) : name_(std::move(name)) {
        EXPECT_TRUE(SetEnvironmentVariableW(name_.c_str(), value.c_str()));
    }
    ~WideEnv() { SetEnvironmentVariableW(name_.c_str(), nullptr); }
    WideEnv(const WideEnv&) = delete;
    WideEnv& operator=(const WideEnv&) = delete;

  private:
    std::wstring name_;
};

TEST(ChildProcessWindows, InheritedEntriesReachTheChildAsTheyAreWithTheEntriesSetOnTop) {
    TempDir dir;
    const auto file = dir.path() / "environment";
    ScopedEnv out("VELKORIN_TEST_ENV_FILE", file.string());
    // Lone surrogates, which no UTF-8 round trip keeps, in a value and in a name; the hidden
    // entry of a drive's working directory; a name that a set entry replaces.
    const std::wstring high(1, wchar_t{0xD800});
    const std::wstring low(1, wchar_t{0xDC01});
    WideEnv lone(L"VELKORIN_TEST_LONE", L"a" + high + L"b" + low);
    WideEnv loneName(L"VELKORIN_TEST_" + low, L"v");
    WideEnv drive(L"=V:", L"V:\\velkorin");
    WideEnv replaced(L"velkorin_test_replaced", L"old");
    testing::captureStdout([] {
        ChildProcess child(ownTest("ChildProcessWindowsHelper.DISABLED_WritesItsEnvironment"),
                           {{"VELKORIN_TEST_REPLACED", "new"}});
        EXPECT_EQ(child.waitFor(), 0);
    });
    const std::string bytes = testing::readFile(file);
    std::wstring block(bytes.size() / sizeof(wchar_t), L'\0');
    std::memcpy(block.data(), bytes.data(), block.size() * sizeof(wchar_t));
    std::vector<std::wstring> entries;
    for (std::size_t start = 0; start < block.size();) {
        const std::size_t end = block.find(L'\0', start);
        entries.push_back(block.substr(start, end - start));
        start = end == std::wstring::npos ? block.size() : end + 1;
    }
    for (const std::wstring& expected :
         {L"VELKORIN_TEST_LONE=a" + high + L"b" + low, L"VELKORIN_TEST_" + low + L"=v",
          std::wstring(L"=V:=V:\\velkorin"), std::wstring(L"VELKORIN_TEST_REPLACED=new")}) {
        EXPECT_EQ(std::count(entries.begin(), entries.end(), expected), 1)
            << platform::toUtf8(expected);
    }
    EXPECT_EQ(std::count(entries.begin(), entries.end(), L"velkorin_test_replaced=old"), 0);
}

// As AssignProcessToJobObject fails under a job of our caller's that allows no nesting.
BOOL WINAPI refuseTheJob(HANDLE, HANDLE) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

// The job refused for one scope.
class RefusedJob {
  public:
    RefusedJob() : saved_(platform::assignToJob) { platform::assignToJob = refuseTheJob; }
    ~RefusedJob() { platform::assignToJob = saved_; }
    RefusedJob(const RefusedJob&) = delete;
    RefusedJob& operator=(const RefusedJob&) = delete;

  private:
    platform::AssignToJob saved_;
};

TEST(ChildProcessWindows, AChildThatNoJobOfOursTakesStillRunsAndIsEnded) {
    RefusedJob refused;
    {
        ChildProcess child(longRunning(), {});
        EXPECT_TRUE(child.alive());
        const auto start = Clock::now();
        child.kill();
        EXPECT_EQ(child.waitFor(), 1);
        EXPECT_LT(Clock::now() - start, milliseconds(5000));
    }
    DWORD pid = 0;
    {
        ChildProcess child(longRunning(), {});
        pid = static_cast<DWORD>(child.pid());
    }
    EXPECT_TRUE(endsWithin(pid, 0)) << "destroyed, still running";
}

// As the tunnel supervisor does: the exit hooks end the child that it started.
TEST(ChildProcessWindowsHelper, DISABLED_StartsAChildThatTheExitHooksEnd) {
    RefusedJob refused;
    auto child =
        std::make_shared<ChildProcess>(longRunning(), std::map<std::string, std::string>{});
    ExitHooks::add([child] { child->kill(); });
    std::ofstream(*testing::getEnv("VELKORIN_TEST_PID_FILE")) << child->pid();
    ExitHooks::exitProcess(0);
}

TEST(ChildProcessWindows, AChildThatNoJobOfOursTakesIsEndedByTheExitHooks) {
    TempDir dir;
    const auto pidFile = dir.path() / "pid";
    ScopedEnv file("VELKORIN_TEST_PID_FILE", pidFile.string());
    HANDLE nowhere = testing::nullDevice();
    HANDLE helper = testing::startOwnTest(
        "ChildProcessWindowsHelper.DISABLED_StartsAChildThatTheExitHooksEnd", nowhere);
    CloseHandle(nowhere);
    ASSERT_NE(helper, nullptr);
    EXPECT_EQ(testing::exitCodeWithin(helper, 10000), 0u);
    CloseHandle(helper);
    DWORD pid = 0;
    std::ifstream(pidFile) >> pid;
    ASSERT_NE(pid, 0u) << "no child started";
    EXPECT_TRUE(endsWithin(pid, 5000)) << "child " << pid << " outlived the program";
}

TEST(ChildProcessWindows, TheProgramIsAnExecutableFoundOnThePathNeverABatchFile) {
    TempDir dir;
    const auto first = dir.path() / "first";
    const auto second = dir.path() / "second";
    // A directory with a program's name and a batch file stand in the first directory, and neither
    // may be picked. The copy of cmd.exe in the second can return a chosen code: 7 means that it
    // ran, 9 would mean the batch file.
    std::filesystem::create_directories(first / "velkorin-probe.COM");
    testing::writeFile(first / "velkorin-probe.bat", "@exit 9\r\n");
    std::filesystem::create_directories(second);
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    ASSERT_TRUE(CopyFileW((std::wstring(system) + L"\\cmd.exe").c_str(),
                          (second / "velkorin-probe.exe").wstring().c_str(), TRUE));
    ScopedEnv path("PATH", first.string() + ";" + second.string());
    // Here .COM and .BAT come before .EXE, so a search that followed this list would meet the
    // wrong entries first.
    ScopedEnv pathext("PATHEXT", ".COM;.BAT;.EXE");
    ChildProcess child({"velkorin-probe", "/c", "exit", "7"}, {});
    EXPECT_EQ(child.waitFor(), 7);
}

TEST(ChildProcessWindows, AMissingProgramFailsToStartWithTheSystemsMessage) {
    const std::string prefix = "Cannot run program \"velkorin-no-such-program\": ";
    try {
        ChildProcess child({"velkorin-no-such-program", "-x"}, {});
        FAIL() << "started " << child.pid();
    } catch (const SystemError& e) {
        const std::string message = e.what();
        // Has to hold before the prefix is cut off, since substr throws when the message is
        // shorter than that.
        ASSERT_EQ(message.rfind(prefix, 0), 0u) << message;
        const std::string reason = message.substr(prefix.size());
        EXPECT_FALSE(reason.empty());
        // Windows message texts usually end with a line break, which must not reach the error
        // message.
        EXPECT_EQ(reason.find_first_of("\r\n"), std::string::npos) << message;
        EXPECT_NE(reason.rfind("Error ", 0), 0u) << "no text from the system: " << message;
    }
}

}  // namespace
}  // namespace velkorin::platform
