#include <gtest/gtest.h>

#include "platform/windows_process_rules.hpp"

namespace velkorin::platform {
namespace {

using Strings = std::vector<std::string>;
using U16Strings = std::vector<std::u16string>;

TEST(WindowsCommandLine, QuotesWhatTheRuntimeWouldSplitOrLose) {
    struct Case {
        Strings arguments;
        std::string commandLine;
    };
    const Case cases[] = {
        {{"ssh", "-N", "-R", "0:localhost:8080", "-o", "BatchMode=no", "tunnel@example.test"},
         "ssh -N -R 0:localhost:8080 -o BatchMode=no tunnel@example.test"},
        {{"ssh", ""}, "ssh \"\""},
        {{"a b"}, "\"a b\""},
        {{"tab\there"}, "\"tab\there\""},
        {{"say \"hi\""}, R"("say \"hi\"")"},
        {{"a\"b"}, R"("a\"b")"},
        // Backslashes are literal except before a quote, the closing one included.
        {{R"(C:\dir\file)"}, R"(C:\dir\file)"},
        {{R"(C:\my dir\)"}, R"("C:\my dir\\")"},
        {{R"(a\"b)"}, R"("a\\\"b")"},
        {{R"(a\\ b)"}, R"("a\\ b")"},
        // Nothing starts a command interpreter, so its characters need nothing.
        {{"a&b|c^d%e%!f!<g>"}, "a&b|c^d%e%!f!<g>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(windowsCommandLine(c.arguments), c.commandLine) << c.commandLine;
    }
}

TEST(WindowsEnvironment, EntriesReplaceInheritedOnesOfAnyCaseAndTheBlockIsSorted) {
    const U16Strings inherited = {
        u"windir=C:\\Windows",
        u"=C:=C:\\work",
        u"Path=C:\\bin",
        u"ssh_askpass=C:\\old.bat",
        u"AB=1",
        u"A_B=2",
        u"X=a=b",
        u"Display=:9",
    };
    const std::map<std::u16string, std::u16string> entries = {
        {u"SSH_ASKPASS", u"C:\\Temp\\velkorin-askpass-1.bat"},
        {u"SSH_ASKPASS_REQUIRE", u"force"},
        {u"DISPLAY", u":0"},
        {u"SSH_TUNNEL_SECRET", u""},
    };
    // By name without regard to case: "_" comes after the letters, "=" before them.
    const U16Strings expected = {
        u"=C:=C:\\work",
        u"AB=1",
        u"A_B=2",
        u"DISPLAY=:0",
        u"Path=C:\\bin",
        u"SSH_ASKPASS=C:\\Temp\\velkorin-askpass-1.bat",
        u"SSH_ASKPASS_REQUIRE=force",
        u"SSH_TUNNEL_SECRET=",
        u"windir=C:\\Windows",
        u"X=a=b",
    };
    EXPECT_EQ(windowsEnvironment(inherited, entries), expected);
}

// What Windows keeps is not always valid UTF-16: an entry passes code unit for code unit, and
// a lone surrogate in a name is no letter to fold.
TEST(WindowsEnvironment, InheritedEntriesPassUnchangedAlsoWhereTheyAreNoValidUtf16) {
    const std::u16string loneHigh(1, char16_t{0xD800});
    const std::u16string loneLow(1, char16_t{0xDC01});
    const U16Strings inherited = {
        u"LONE=a" + loneHigh + u"b",
        u"ssh_tunnel_secret" + loneLow + u"=kept",
        u"Caf\u00e9=cr\u00e8me \U0001F511",
        u"=D:=D:\\" + loneLow,
    };
    const std::map<std::u16string, std::u16string> entries = {{u"SSH_TUNNEL_SECRET", u"s"}};
    const U16Strings expected = {
        u"=D:=D:\\" + loneLow,
        u"Caf\u00e9=cr\u00e8me \U0001F511",
        u"LONE=a" + loneHigh + u"b",
        u"SSH_TUNNEL_SECRET=s",
        u"ssh_tunnel_secret" + loneLow + u"=kept",
    };
    EXPECT_EQ(windowsEnvironment(inherited, entries), expected);
}

TEST(WindowsProgramSearch, LooksInEachPathDirectoryForRunnableExtensionsOnly) {
    struct Case {
        const char* what;
        std::string program;
        std::string path;
        std::string pathext;
        Strings candidates;
    };
    const Case cases[] = {
        {"each directory, each extension in the order of PATHEXT",
         "ssh",
         R"(C:\a;;"C:\b c";C:\d\)",
         ".COM;.EXE;.BAT;.CMD",
         {R"(C:\a\ssh.COM)", R"(C:\a\ssh.EXE)", R"(C:\b c\ssh.COM)", R"(C:\b c\ssh.EXE)",
          R"(C:\d\ssh.COM)", R"(C:\d\ssh.EXE)"}},
        {"a batch file is never chosen", "ssh", R"(C:\a)", ".bat;.exe", {R"(C:\a\ssh.exe)"}},
        {"no PATHEXT: the system's default",
         "ssh",
         R"(C:\a)",
         "",
         {R"(C:\a\ssh.COM)", R"(C:\a\ssh.EXE)"}},
        {"nothing runnable in PATHEXT", "ssh", R"(C:\a)", ".JS;.VBS", {R"(C:\a\ssh.EXE)"}},
        {"a runnable extension given", "ssh.exe", R"(C:\a)", ".COM;.EXE", {R"(C:\a\ssh.exe)"}},
        {"a batch extension given",
         "ssh.bat",
         R"(C:\a)",
         ".COM;.EXE;.BAT",
         {R"(C:\a\ssh.bat.COM)", R"(C:\a\ssh.bat.EXE)"}},
        {"a directory given: that one alone",
         R"(C:\tools\ssh)",
         R"(C:\a)",
         ".EXE",
         {R"(C:\tools\ssh.EXE)"}},
        {"a dot in a directory is no extension",
         R"(C:\v1.2\ssh)",
         R"(C:\a)",
         ".EXE",
         {R"(C:\v1.2\ssh.EXE)"}},
        {"no search path", "ssh", "", ".EXE", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(programCandidates(c.program, c.path, c.pathext), c.candidates) << c.what;
    }
}

}  // namespace
}  // namespace velkorin::platform
