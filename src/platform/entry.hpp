#pragma once

// The operating system's entry point (entry_posix.cpp: main; entry_windows.cpp: wmain, whose
// UTF-16 arguments it turns into UTF-8) hands over to this one, with every argument as UTF-8 text
// and argv[argc] null. Defined by the program (src/main.cpp); linked into the program alone.
namespace velkorin::platform {

int programMain(int argc, char** argv);

}  // namespace velkorin::platform
