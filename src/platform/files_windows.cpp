#include "platform/files_windows.hpp"
#include "platform/files.hpp"

#include <windows.h>

#include <sddl.h>
#include <shlobj.h>

#include <cerrno>
#include <random>
#include <vector>

#include "platform/system_error.hpp"
#include "platform/wide_text.hpp"
#include "platform/win32.hpp"

namespace velkorin::platform {
namespace {

// How long a removal waits for another process (the interpreter of a script that has just been
// ended, a virus scanner) to let go of the file.
constexpr DWORD REMOVE_RETRY_MS = 25;
// With 25 ms between attempts, a file that stays in use is given up after 21 attempts and about
// half a second.
constexpr int REMOVE_RETRIES = 20;

bool isSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// The security descriptor that gives the current user alone full access, and nobody anything
// through inheritance: the Windows form of mode 0600 and, for a directory whose new files and
// folders take it over, of 0700.
SECURITY_ATTRIBUTES ownerOnly(bool directory) {
    struct Descriptors {
        PSECURITY_DESCRIPTOR file = nullptr;
        PSECURITY_DESCRIPTOR directory = nullptr;
        DWORD error = 0;
    };
    static const Descriptors built = [] {
        Descriptors d;
        OwnedHandle token;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.out())) {
            d.error = GetLastError();
            return d;
        }
        DWORD size = 0;
        GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
        std::vector<char> buffer(size);
        wchar_t* sid = nullptr;
        if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size) ||
            !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
            d.error = GetLastError();
            return d;
        }
        token.close();
        const std::wstring fileRule = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
        const std::wstring directoryRule = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")";
        LocalFree(sid);
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(fileRule.c_str(), SDDL_REVISION_1,
                                                                  &d.file, nullptr) ||
            !ConvertStringSecurityDescriptorToSecurityDescriptorW(
                directoryRule.c_str(), SDDL_REVISION_1, &d.directory, nullptr)) {
            d.error = GetLastError();
        }
        return d;
    }();
    if (built.error != 0) {
        SetLastError(built.error);
        return {sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    }
    return {sizeof(SECURITY_ATTRIBUTES), directory ? built.directory : built.file, FALSE};
}

// Creates a new file, private to the current user; an invalid handle when something exists at
// the path or the creation fails (GetLastError says which).
HANDLE createPrivate(const std::wstring& path) {
    SECURITY_ATTRIBUTES attributes = ownerOnly(false);
    if (attributes.lpSecurityDescriptor == nullptr) {
        return INVALID_HANDLE_VALUE;
    }
    // CREATE_NEW refuses an existing path in the same step that creates the file. The share mode 0
    // keeps others from opening it until this handle is closed.
    return CreateFileW(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

void writeAll(HANDLE file, std::string_view content, const std::string& path) {
    while (!content.empty()) {
        // WriteFile takes a 32-bit length, so large content goes in pieces of at most 0x10000000
        // bytes (256 MiB): 600 MiB is written as 256, 256 and 88.
        const DWORD chunk =
            content.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(content.size());
        DWORD written = 0;
        if (!WriteFile(file, content.data(), chunk, &written, nullptr)) {
            throwWindowsError(path, GetLastError());
        }
        content.remove_prefix(written);
    }
}

// The length of the part of the path that no directory can be created for: "C:\", "\",
// "\\server\share\", "\\?\C:\".
std::size_t rootLength(const std::wstring& path) {
    std::size_t start = 0;
    // These prefixes also begin with two separators, so they must be tested before the share form.
    // For "\\?\C:\x", start goes from 4 to 6 past the drive and to 7 past the separator.
    if (path.rfind(L"\\\\?\\", 0) == 0 || path.rfind(L"\\\\.\\", 0) == 0) {
        start = 4;
    } else if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
        // \\server\share: two parts after the leading separators.
        std::size_t pos = 2;
        // For "\\srv\share\a" the first round ends at 6, after "srv\", and the second at 12, where
        // "a" begins. A path that stops early gives its whole length.
        for (int part = 0; part < 2 && pos < path.size(); ++part) {
            while (pos < path.size() && !isSeparator(path[pos])) {
                ++pos;
            }
            if (pos < path.size()) {
                ++pos;
            }
        }
        return pos;
    }
    if (path.size() >= start + 2 && path[start + 1] == L':') {
        start += 2;
    }
    // "C:\x" gives 3, "C:x" gives 2, "\x" gives 1 and a relative "x" gives 0.
    while (start < path.size() && isSeparator(path[start])) {
        ++start;
    }
    return start;
}

bool isDirectory(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit among them, so a failure has to
    // be ruled out first.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The whole path, as Windows makes it of a relative or unusual one; empty when it cannot.
std::wstring wholePath(const std::wstring& path) {
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) {
        return {};
    }
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    full.resize(length < size ? length : 0);
    return full;
}

std::string fullPath(const std::wstring& path) {
    const std::wstring full = wholePath(path);
    return toUtf8(full.empty() ? path : full);
}

std::string withoutTrailingSeparator(std::string path) {
    // A root ("C:\") keeps its separator.
    while (path.size() > 1 && (path.back() == '\\' || path.back() == '/') &&
           !(path.size() == 3 && path[1] == ':')) {
        path.pop_back();
    }
    return path;
}

}  // namespace

std::wstring extendedLengthPath(const std::wstring& path) {
    const bool onDrive =
        path.size() >= 3 && path[1] == L':' && isSeparator(path[2]) &&
        ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
    const bool onShare = path.size() >= 3 && isSeparator(path[0]) && isSeparator(path[1]) &&
                         path[2] != L'?' && path[2] != L'.';
    if (!onDrive && !onShare) {
        return path;
    }
    // Windows takes the extended form as it stands, so it is made whole first: one kind of
    // separator, no "." or "..".
    const std::wstring full = wholePath(path);
    if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') {
        return L"\\\\?\\" + full;
    }
    if (full.size() >= 3 && full[0] == L'\\' && full[1] == L'\\' && full[2] != L'?' &&
        full[2] != L'.') {
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    return path;
}

std::string homeDirectory() {
    std::string home = environmentVariable(L"USERPROFILE");
    if (!home.empty()) {
        return home;
    }
    wchar_t* profile = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, KF_FLAG_DEFAULT, nullptr, &profile))) {
        home = toUtf8(profile);
    }
    CoTaskMemFree(profile);
    if (home.empty()) {
        throw SystemError(
            "No home folder: %USERPROFILE% is not set and Windows reports no profile folder for "
            "this user");
    }
    return home;
}

std::string tempDirectory() {
    // Windows' own rule: GetTempPath2W where the system has it (a folder of SYSTEM's own for
    // programs that run as SYSTEM), else GetTempPathW; either reports the length it needs.
    using GetTempPath2 = DWORD(WINAPI*)(DWORD, LPWSTR);
    static const auto getTempPath2 = reinterpret_cast<GetTempPath2>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
    std::wstring buffer(MAX_PATH + 1, L'\0');
    for (;;) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD length = getTempPath2 != nullptr ? getTempPath2(size, buffer.data())
                                                     : GetTempPathW(size, buffer.data());
        if (length == 0) {
            throwWindowsError("No temporary folder", GetLastError());
        }
        const bool fits = length < size;
        buffer.resize(length);
        if (fits) {
            break;
        }
    }
    // A relative TMP would make a relative path; whoever is handed it must find it all the same.
    return withoutTrailingSeparator(fullPath(buffer));
}

std::string joinPath(std::string_view dir, std::string_view name) {
    std::string out(dir);
    // Either separator at the end of dir is accepted, so "C:/" and "x" give "C:/x".
    if (out.empty() || (out.back() != '\\' && out.back() != '/')) {
        out += '\\';
    }
    out += name;
    return out;
}

std::string parentDirectory(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    if (slash == std::string::npos) {
        // "C:file" lies in the current directory of drive C, which is written "C:".
        return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
    }
    const std::string parent = path.substr(0, slash);
    // For "C:\x" the cut leaves "C:", which would mean the drive's current directory, so the
    // separator is kept: "C:\". Likewise "\x" gives "\".
    if (parent.empty() || (parent.size() == 2 && parent[1] == ':')) {
        return path.substr(0, slash + 1);
    }
    return parent;
}

bool exists(const std::string& path) {
    const std::wstring wide = extendedLengthPath(toUtf16(path));
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return true;
    }
    // A link: what it leads to must exist.
    OwnedHandle target(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return target.valid();
}

std::string readWholeFile(const std::string& path) {
    // Opening never waits on the other side of a pipe or device, and nothing is read from one:
    // only a file on disk is read.
    OwnedHandle file(CreateFileW(extendedLengthPath(toUtf16(path)).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) {
        throwWindowsError(path, GetLastError());
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file.get()) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(file.get(), &info)) {
        throw SystemError(path + ": Not a regular file");
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        throwErrno(path, EISDIR);
    }
    std::string content;
    char buffer[65536];
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr)) {
            throwWindowsError(path, GetLastError());
        }
        if (read == 0) {
            return content;
        }
        content.append(buffer, read);
    }
}

void createPrivateDirectories(const std::string& path) {
    const std::wstring wide = toUtf16(path);
    for (std::size_t end = rootLength(wide); end <= wide.size(); ++end) {
        if (end != wide.size() && !isSeparator(wide[end])) {
            continue;
        }
        if (end == 0 || isSeparator(wide[end - 1])) {
            continue;
        }
        const std::wstring prefix = wide.substr(0, end);
        const std::wstring extended = extendedLengthPath(prefix);
        if (isDirectory(extended)) {
            continue;
        }
        SECURITY_ATTRIBUTES attributes = ownerOnly(true);
        if (attributes.lpSecurityDescriptor == nullptr) {
            throwWindowsError(toUtf8(prefix), GetLastError());
        }
        if (CreateDirectoryW(extended.c_str(), &attributes)) {
            continue;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_ALREADY_EXISTS && isDirectory(extended)) {
            continue;
        }
        throwWindowsError(toUtf8(prefix), error == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : error);
    }
}

void writeFileAtomically(const std::string& path, std::string_view content) {
    std::random_device random;
    std::wstring temp;
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
        temp = extendedLengthPath(toUtf16(path) + L".tmp-" + std::to_wstring(random()));
        handle = createPrivate(temp);
        if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS &&
            GetLastError() != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    if (handle == INVALID_HANDLE_VALUE) {
        throwWindowsError(path, GetLastError());
    }
    OwnedHandle file(handle);
    try {
        writeAll(file.get(), content, path);
        if (!FlushFileBuffers(file.get()) || !file.close()) {
            throwWindowsError(path, GetLastError());
        }
        if (!MoveFileExW(temp.c_str(), extendedLengthPath(toUtf16(path)).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            throwWindowsError(path, GetLastError());
        }
    } catch (...) {
        file.close();
        DeleteFileW(temp.c_str());
        throw;
    }
}

// The owner's full access includes running the file; what runs it is chosen by the name's
// extension, so there is no execute permission of its own to add.
bool createNewPrivateFile(const std::string& path, std::string_view content, Executable) {
    const std::wstring wide = extendedLengthPath(toUtf16(path));
    OwnedHandle file(createPrivate(wide));
    if (!file.valid()) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
            return false;
        }
        throwWindowsError(path, error);
    }
    try {
        writeAll(file.get(), content, path);
        if (!file.close()) {
            throwWindowsError(path, GetLastError());
        }
    } catch (...) {
        file.close();
        DeleteFileW(wide.c_str());
        throw;
    }
    return true;
}

bool removeFile(const std::string& path) {
    const std::wstring wide = extendedLengthPath(toUtf16(path));
    for (int attempt = 0;; ++attempt) {
        if (DeleteFileW(wide.c_str())) {
            return true;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return false;
        }
        if (error != ERROR_SHARING_VIOLATION || attempt == REMOVE_RETRIES) {
            throwWindowsError(path, error);
        }
        Sleep(REMOVE_RETRY_MS);
    }
}

}  // namespace velkorin::platform
