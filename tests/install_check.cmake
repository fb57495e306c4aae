# Installs the build into an empty prefix, stripped, and checks that the program is all that
# arrives, in bin/, and that stripping made it smaller.
#   cmake -DBUILD_DIR=... -DPREFIX=... -DPROGRAM=velkorin[.exe] -P install_check.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} --strip
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${PREFIX} ${PREFIX}/*)
if(NOT installed STREQUAL "bin/${PROGRAM}")
    message(FATAL_ERROR "installed \"${installed}\", expected bin/${PROGRAM} alone")
endif()
file(SIZE ${PREFIX}/bin/${PROGRAM} stripped)
file(SIZE ${BUILD_DIR}/${PROGRAM} built)
if(NOT stripped LESS built)
    message(FATAL_ERROR "the stripped program (${stripped} bytes) is not smaller than the built one (${built})")
endif()
file(REMOVE_RECURSE ${PREFIX})
