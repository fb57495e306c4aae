# Cross build of the Windows x86-64 program with Debian's MinGW-w64, posix thread model (the one
# with std::thread). The programs it builds run here under wine (see CMakeLists.txt).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELKORIN_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELKORIN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELKORIN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VELKORIN_MINGW_TRIPLE}-windres)

# Libraries, headers and packages come from the target's own tree only: the build machine's
# /usr/include would shadow mingw's C library headers.
set(CMAKE_FIND_ROOT_PATH /usr/${VELKORIN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
