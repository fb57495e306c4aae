#include "platform/process.hpp"

#include <windows.h>

#include <cwchar>

#include "platform/job_assignment_windows.hpp"
#include "platform/system_error.hpp"
#include "platform/wide_text.hpp"
#include "platform/win32.hpp"
#include "platform/windows_process_rules.hpp"

namespace velkorin::platform {

AssignToJob assignToJob = AssignProcessToJobObject;

namespace {

// The exit status of a child that kill() ended.
constexpr UINT KILLED_STATUS = 1;

std::string startFailure(const std::string& program, DWORD error) {
    return "Cannot run program \"" + program + "\": " + windowsMessage(error);
}

// The first candidate that is a file, not a directory.
std::optional<std::wstring> findProgram(const std::string& program) {
    for (const std::string& candidate : programCandidates(program, environmentVariable(L"PATH"),
                                                          environmentVariable(L"PATHEXT"))) {
        std::wstring path = toUtf16(candidate);
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            return path;
        }
    }
    return std::nullopt;
}

std::u16string utf16Units(const std::string& text) {
    const std::wstring wide = toUtf16(text);
    return {wide.begin(), wide.end()};
}

// Our environment with the entries set, as the block that CreateProcessW takes: each entry ended
// by a NUL, the block by one more. The inherited entries stay UTF-16 as they are, so that one
// that is no valid UTF-16 (a lone surrogate) reaches the child unchanged.
std::wstring environmentBlock(const std::map<std::string, std::string>& entries) {
    std::vector<std::u16string> inherited;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
            inherited.emplace_back(entry, entry + std::wcslen(entry));
        }
        FreeEnvironmentStringsW(block);
    }
    std::map<std::u16string, std::u16string> given;
    for (const auto& [name, value] : entries) {
        given[utf16Units(name)] = utf16Units(value);
    }
    std::wstring out;
    for (const std::u16string& entry : windowsEnvironment(inherited, given)) {
        out.append(entry.begin(), entry.end());
        out += L'\0';
    }
    out += L'\0';
    return out;
}

// An inheritable copy of one of our standard handles, for the child's handle list; none when we
// have no such handle.
HANDLE inheritableCopy(DWORD stream) {
    HANDLE handle = GetStdHandle(stream);
    HANDLE copy = nullptr;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return copy;
}

// A job that ends every process in it once its last handle closes, whatever way this process
// ends: the child cannot outlive us.
HANDLE killOnCloseJob() {
    OwnedHandle job(CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!job.valid() || !SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation,
                                                 &limits, sizeof limits)) {
        return nullptr;
    }
    return job.release();
}

// The attribute list that gives the child exactly these handles and no other of ours.
class InheritedHandles {
  public:
    explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        ok_ =
            InitializeProcThreadAttributeList(list_, 1, 0, &size) &&
            UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                      handles_.size() * sizeof(HANDLE), nullptr, nullptr);
    }
    ~InheritedHandles() {
        if (list_ != nullptr) {
            DeleteProcThreadAttributeList(list_);
        }
    }
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;

    bool ok() const { return ok_; }
    LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

  private:
    std::vector<HANDLE> handles_;
    std::vector<char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
    bool ok_ = false;
};

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environmentEntries) {
    refuseNulText(arguments, environmentEntries);
    const std::string program = arguments.empty() ? std::string() : arguments.front();
    const std::optional<std::wstring> path = program.empty() ? std::nullopt : findProgram(program);
    if (!path) {
        throw SystemError(startFailure(program, ERROR_FILE_NOT_FOUND));
    }
    std::wstring commandLine = toUtf16(windowsCommandLine(arguments));
    std::wstring environment = environmentBlock(environmentEntries);

    // Our end of the pipe stays ours; the child's end is inherited as its standard input.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    OwnedHandle stdinRead;
    OwnedHandle stdinWrite;
    if (!CreatePipe(stdinRead.out(), stdinWrite.out(), &inheritable, 0) ||
        !SetHandleInformation(stdinWrite.get(), HANDLE_FLAG_INHERIT, 0)) {
        throw SystemError(startFailure(program, GetLastError()));
    }
    OwnedHandle stdoutCopy(inheritableCopy(STD_OUTPUT_HANDLE));
    OwnedHandle stderrCopy(inheritableCopy(STD_ERROR_HANDLE));
    std::vector<HANDLE> handles{stdinRead.get()};
    for (HANDLE h : {stdoutCopy.get(), stderrCopy.get()}) {
        if (h != nullptr) {
            handles.push_back(h);
        }
    }
    InheritedHandles inherited(handles);
    OwnedHandle job(killOnCloseJob());
    if (!inherited.ok() || job.get() == nullptr) {
        throw SystemError(startFailure(program, GetLastError()));
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = stdinRead.get();
    startup.StartupInfo.hStdOutput = stdoutCopy.get();
    startup.StartupInfo.hStdError = stderrCopy.get();
    startup.lpAttributeList = inherited.list();
    // Without a console of ours (under a service, a scheduled task) the child gets a hidden one of
    // its own, which the askpass script's interpreter then shares: a console program started
    // without a console to inherit would get a new one, in a window of its own.
    const DWORD console = attachedToConsole() ? 0 : CREATE_NO_WINDOW;
    PROCESS_INFORMATION info{};
    // Suspended until it is in the job, so that nothing it starts escapes it.
    if (!CreateProcessW(
            path->c_str(), commandLine.data(), nullptr, nullptr, TRUE,
            CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | console,
            environment.data(), nullptr, &startup.StartupInfo, &info)) {
        throw SystemError(startFailure(program, GetLastError()));
    }
    const OwnedHandle thread(info.hThread);
    OwnedHandle process(info.hProcess);
    // A job of our caller's that allows no nesting keeps the child out of ours. It runs all the
    // same and is ended by its own handle; only a hard end of this process then leaves it.
    if (!assignToJob(job.get(), process.get())) {
        job.close();
    }
    if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
        const DWORD error = GetLastError();
        TerminateProcess(process.get(), KILLED_STATUS);
        WaitForSingleObject(process.get(), INFINITE);
        throw SystemError(startFailure(program, error));
    }
    process_ = process.release();
    job_ = job.release();
    stdinWrite_ = stdinWrite.release();
    pid_ = static_cast<int>(info.dwProcessId);
}

ChildProcess::~ChildProcess() {
    std::lock_guard lock(mutex_);
    if (!exitStatus_) {
        endLocked();
        WaitForSingleObject(process_, INFINITE);
        reapLocked();
    }
    CloseHandle(process_);
    // Whatever the child left running in its job ends with it.
    if (job_ != nullptr) {
        CloseHandle(job_);
    }
}

bool ChildProcess::alive() {
    std::lock_guard lock(mutex_);
    return !exitStatus_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

int ChildProcess::waitFor() {
    {
        std::lock_guard lock(mutex_);
        if (exitStatus_) {
            return *exitStatus_;
        }
    }
    // Wait without the lock, so that kill() can reach the child meanwhile; its handle keeps
    // the process id ours until the destructor closes it.
    WaitForSingleObject(process_, INFINITE);
    std::lock_guard lock(mutex_);
    if (!exitStatus_) {
        reapLocked();
    }
    return *exitStatus_;
}

void ChildProcess::kill() {
    std::lock_guard lock(mutex_);
    if (!exitStatus_) {
        endLocked();
    }
}

void ChildProcess::endLocked() {
    // The whole job: ssh and anything it started, such as the askpass script's interpreter; the
    // child alone when it is in no job of ours.
    if (job_ != nullptr) {
        TerminateJobObject(job_, KILLED_STATUS);
    } else {
        TerminateProcess(process_, KILLED_STATUS);
    }
}

void ChildProcess::reapLocked() {
    DWORD status = 0;
    exitStatus_ = GetExitCodeProcess(process_, &status) ? static_cast<int>(status) : -1;
    if (stdinWrite_ != nullptr) {
        CloseHandle(stdinWrite_);
        stdinWrite_ = nullptr;
    }
}

}  // namespace velkorin::platform
