/*
 * Checks the Windows side of the files layer: who may access what it creates, which paths it
 * accepts or rewrites, and how it treats pipes, devices and files that are held open. The access
 * tests create files through the platform calls and then read the access list back from the
 * system, comparing its entries with the SID of the current user. Environment variables are
 * replaced through ScopedEnv, whose scope decides when the next value applies. Where wine behaves
 * differently, the expectation branches on underWine.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <aclapi.h>
#include <shlobj.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/files.hpp"
#include "platform/files_windows.hpp"
#include "platform/system_error.hpp"
#include "platform/wide_text.hpp"
#include "run_self_windows.hpp"
#include "support/system.hpp"
#include "support/temp_dir.hpp"

namespace velkorin {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::underWine;

std::vector<char> currentUserSid() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD size = 0;
    // With no buffer the call fails but reports the size needed; the second call fills a buffer of
    // that size.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<char> buffer(size);
    GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    CloseHandle(token);
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    // The SID lies inside the token buffer, which goes away on return, so its bytes are copied
    // into a vector of their own.
    return std::vector<char>(static_cast<char*>(sid), static_cast<char*>(sid) + GetLengthSid(sid));
}

// Checks that the access list of what is at the path lets the current user alone in, with full
// access, and takes nothing over from the folder above. Wine keeps no access list of its own: it
// makes one from the file's Unix mode, with SYSTEM beside the owner, and shows no protection flag.
void expectTheUsersAlone(const std::filesystem::path& path) {
    // The list points into the descriptor, so it may be used only until the descriptor is freed at
    // the end.
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(
        GetNamedSecurityInfoW(path.wstring().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, &dacl, nullptr, &descriptor),
        ERROR_SUCCESS)
        << path;
    ASSERT_NE(dacl, nullptr) << path << ": no access list, everyone may enter";
    std::vector<char> user = currentUserSid();
    PSID system = nullptr;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system);
    bool userHasAll = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        GetAce(dacl, i, reinterpret_cast<void**>(&header));
        // Entries of other types, such as denials, are passed over, since the question is who is
        // let in.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            continue;
        }
        auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
        // SidStart is the first field of a SID of variable length stored in the entry itself, so
        // its address serves as the SID.
        const PSID sid = &ace->SidStart;
        if (EqualSid(sid, user.data())) {
            // Every bit of FILE_ALL_ACCESS must be present; a partial grant such as read alone
            // leaves this false.
            userHasAll = (ace->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS;
            continue;
        }
        // False for any account outside wine, so there each entry for someone else fails the check
        // below.
        const bool allowedOther = underWine() && EqualSid(sid, system);
        EXPECT_TRUE(allowedOther) << path << ": access for another account, ACE " << i;
    }
    EXPECT_TRUE(userHasAll) << path;
    if (!underWine()) {
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        GetSecurityDescriptorControl(descriptor, &control, &revision);
        // The protected flag stops entries from being inherited from the folder above, which could
        // let others in later.
        EXPECT_NE(control & SE_DACL_PROTECTED, 0) << path << ": takes over the folder's access";
        EXPECT_EQ(dacl->AceCount, 1u) << path;
    }
    FreeSid(system);
    LocalFree(descriptor);
}

TEST(FilesWindows, TheSessionFileItsFolderAndNewFilesAreTheUsersAlone) {
    TempDir dir;
    const auto folder = dir.path() / ".velkorin" / "sub";
    platform::createPrivateDirectories(folder.string());
    platform::writeFileAtomically((folder / "session.json").string(), "{}");
    // The second write replaces an existing file, so the access checked below is that of the
    // replacement.
    platform::writeFileAtomically((folder / "session.json").string(), "{ }");
    ASSERT_TRUE(platform::createNewPrivateFile((folder / "askpass.bat").string(), "@echo off"));
    expectTheUsersAlone(dir.path() / ".velkorin");
    expectTheUsersAlone(folder);
    expectTheUsersAlone(folder / "session.json");
    expectTheUsersAlone(folder / "askpass.bat");
    EXPECT_EQ(testing::readFile(folder / "session.json"), "{ }");
}

// Reads the path on a thread of its own: the message, or "blocked" when the read has not ended in
// time.
std::string refusal(const std::string& path) {
    // The promise is shared with the thread because the thread is detached: if the read blocks,
    // this function returns first, and a promise on its stack would be gone when the read ends.
    auto done = std::make_shared<std::promise<std::string>>();
    std::future<std::string> message = done->get_future();
    std::thread([done, path] {
        try {
            platform::readWholeFile(path);
            done->set_value("read");
        } catch (const platform::SystemError& e) {
            done->set_value(e.what());
        }
    }).detach();
    // Waiting with a limit turns a read that hangs into a failed comparison instead of a test run
    // that never ends.
    if (message.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        return "blocked";
    }
    return message.get();
}

TEST(FilesWindows, WhatIsNoFileOnDiskIsRefusedWithoutBlocking) {
    TempDir dir;
    const std::string pipe = "\\\\.\\pipe\\velkorin-test-" + std::to_string(GetCurrentProcessId());
    // A pipe whose other end never writes: a read would wait for good.
    HANDLE server = CreateNamedPipeW(platform::toUtf16(pipe).c_str(), PIPE_ACCESS_DUPLEX,
                                     PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    for (const std::string& path : {std::string("NUL"), pipe}) {
        // The device and the pipe must both be turned down with the same message. For the pipe, a
        // read that was attempted would come back as "blocked".
        EXPECT_EQ(refusal(path), path + ": Not a regular file");
    }
    EXPECT_EQ(refusal(dir.str()), dir.str() + ": Is a directory");
    CloseHandle(server);
}

TEST(FilesWindows, HomeIsTheUserProfile) {
    {
        ScopedEnv profile("USERPROFILE", "C:\\Users\\some one");
        EXPECT_EQ(platform::homeDirectory(), "C:\\Users\\some one");
    }
    wchar_t* known = nullptr;
    ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &known), S_OK);
    // Converted before the system's buffer is freed on the next line.
    const std::string expected = platform::toUtf8(known);
    CoTaskMemFree(known);
    // Without the variable, the answer must match the profile folder that the system itself
    // reports.
    ScopedEnv profile("USERPROFILE", std::nullopt);
    EXPECT_EQ(platform::homeDirectory(), expected);
}

TEST(FilesWindows, TheTemporaryFolderIsAFullPathWithoutATrailingSeparator) {
    // The value is relative and ends in a separator, so one setting tests both rules: the result
    // must start with a drive and end without the backslash.
    ScopedEnv tmp("TMP", "relative-temp\\");
    const std::string temp = platform::tempDirectory();
    ASSERT_GE(temp.size(), 3u);
    EXPECT_EQ(temp.substr(1, 2), ":\\") << temp;
    EXPECT_EQ(temp.substr(temp.size() - std::string("\\relative-temp").size()), "\\relative-temp");
}

// Windows' rule at any length, and never a fixed folder of everyone's in its place: with TMP and
// TEMP longer than MAX_PATH, Windows gives that folder, and wine refuses the call.
TEST(FilesWindows, TheTemporaryFolderIsWindowsOwnAtAnyLength) {
    // The length is 3 + 150 + 1 + 150 = 304 characters, past the MAX_PATH of 260.
    const std::string longFolder = "C:\\" + std::string(150, 'a') + "\\" + std::string(150, 'b');
    ScopedEnv tmp("TMP", longFolder);
    ScopedEnv temp("TEMP", longFolder);
    std::string temporary;
    std::string failure;
    try {
        temporary = platform::tempDirectory();
    } catch (const platform::SystemError& e) {
        failure = e.what();
    }
    if (underWine()) {
        // The search starts and ends at position 0, so this requires the message to begin with
        // that text.
        EXPECT_EQ(failure.rfind("No temporary folder: ", 0), 0u) << failure << temporary;
    } else {
        EXPECT_EQ(temporary, longFolder) << failure;
    }
}

TEST(FilesWindows, AbsolutePathsTakeTheExtendedLengthForm) {
    struct Case {
        const wchar_t* path;
        const wchar_t* given;
    };
    const Case cases[] = {
        {L"C:\\Users\\u\\.velkorin\\session.json", L"\\\\?\\C:\\Users\\u\\.velkorin\\session.json"},
        {L"C:/Users/u/./tmp/../session.json", L"\\\\?\\C:\\Users\\u\\session.json"},
        {L"c:\\x", L"\\\\?\\c:\\x"},
        {L"\\\\server\\share\\session.json", L"\\\\?\\UNC\\server\\share\\session.json"},
        {L"\\\\?\\C:\\x\\..\\y", L"\\\\?\\C:\\x\\..\\y"},
        {L"\\\\.\\pipe\\velkorin", L"\\\\.\\pipe\\velkorin"},
        {L"session.json", L"session.json"},
        {L".velkorin\\session.json", L".velkorin\\session.json"},
        {L"C:session.json", L"C:session.json"},
        {L"NUL", L"NUL"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::extendedLengthPath(c.path), c.given) << platform::toUtf8(c.path);
    }
}

// Every call of the files layer with a path longer than MAX_PATH.
TEST(FilesWindows, PathsLongerThanMaxPathWork) {
    TempDir dir;
    const std::filesystem::path folder =
        dir.path() / std::string(120, 'p') / std::string(120, 'q') / ".velkorin";
    // The part below the temporary folder alone is 121 + 121 + 10 + 13 = 265 characters with its
    // separators, so the path passes 260 wherever that folder lies.
    const std::string session = (folder / "session.json").string();
    const std::string script = (folder / "askpass.bat").string();
    ASSERT_GT(session.size(), 260u);
    platform::createPrivateDirectories(folder.string());
    platform::writeFileAtomically(session, "{}");
    platform::writeFileAtomically(session, "{ }");
    EXPECT_TRUE(platform::exists(session));
    EXPECT_EQ(platform::readWholeFile(session), "{ }");
    EXPECT_TRUE(platform::createNewPrivateFile(script, "@echo off"));
    // The name is taken by the call before, and a new file is never made over an existing one, so
    // this returns false.
    EXPECT_FALSE(platform::createNewPrivateFile(script, "@echo off"));
    EXPECT_TRUE(platform::removeFile(script));
    EXPECT_FALSE(platform::exists(script));
    EXPECT_TRUE(platform::removeFile(session));
}

TEST(FilesWindows, PathsWithDrivesAndBothSeparators) {
    EXPECT_EQ(platform::joinPath("C:\\Users\\u", ".velkorin"), "C:\\Users\\u\\.velkorin");
    EXPECT_EQ(platform::joinPath("C:\\", "x"), "C:\\x");
    EXPECT_EQ(platform::joinPath("C:/tmp/", "x"), "C:/tmp/x");
    struct Case {
        const char* path;
        const char* parent;
    };
    // The separator is kept only where it is the root, as in "C:\", since "C:" alone means the
    // current directory on that drive. That is also why "C:session.json" has the parent "C:".
    const Case cases[] = {
        {"C:\\Users\\u\\.velkorin\\session.json", "C:\\Users\\u\\.velkorin"},
        {"C:/Users/u/session.json", "C:/Users/u"},
        {"C:\\session.json", "C:\\"},
        {"\\session.json", "\\"},
        {"C:session.json", "C:"},
        {"session.json", "."},
        {"\\\\server\\share\\session.json", "\\\\server\\share"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::parentDirectory(c.path), c.parent) << c.path;
    }
}

TEST(FilesWindows, ARemovalWaitsBrieflyForAnotherHolderOfTheFile) {
    TempDir dir;
    const auto path = dir.path() / "askpass.bat";
    testing::writeFile(path, "x");
    // Held without leave to delete, as an interpreter that is just being ended holds its script.
    HANDLE holder = CreateFileW(path.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    std::thread release([holder] {
        // The file stays held for about 100 ms, so a removal that tried once and gave up would
        // fail.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        CloseHandle(holder);
    });
    bool removed = false;
    // An exception must not leave the test here: destroying a thread that has not been joined ends
    // the whole process.
    EXPECT_NO_THROW(removed = platform::removeFile(path.string()));
    release.join();
    EXPECT_TRUE(removed);
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace velkorin
