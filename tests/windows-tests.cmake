# The Windows unit tests, cross-built and run here under wine.

# GoogleTest and GoogleMock from the sources that Debian's libgtest-dev ships, built with the
# cross compiler (the machine's own libraries are Linux ones).
set(VELKORIN_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's source folder")
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
# It names its targets GTest::gtest, GTest::gtest_main and GTest::gmock, as find_package does.
add_subdirectory(${VELKORIN_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# wine64's loader is not on PATH in Debian; it lies in wine's own folder.
find_program(VELKORIN_WINE64 wine64 PATHS /usr/lib/wine /usr/lib64/wine REQUIRED)
find_program(VELKORIN_WINESERVER wineserver PATHS /usr/lib/wine /usr/lib64/wine REQUIRED)

# A wine prefix of the build's own, made once. UTF-8 for the arguments (else non-ASCII ones
# arrive garbled), no debug chatter, no offer to install .NET or a browser engine, no display.
set(VELKORIN_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(VELKORIN_WINE_ENV WINEPREFIX=${VELKORIN_WINE_PREFIX} WINEDEBUG=-all LANG=C.UTF-8
    "WINEDLLOVERRIDES=mscoree,mshtml=" DISPLAY= WAYLAND_DISPLAY=)
set(CMAKE_CROSSCOMPILING_EMULATOR env ${VELKORIN_WINE_ENV} ${VELKORIN_WINE64})
add_custom_command(
    OUTPUT ${VELKORIN_WINE_PREFIX}/.made
    COMMAND env ${VELKORIN_WINE_ENV} sh ${CMAKE_CURRENT_SOURCE_DIR}/make-wine-prefix
            ${VELKORIN_WINE64} ${VELKORIN_WINESERVER}
    COMMAND ${CMAKE_COMMAND} -E touch ${VELKORIN_WINE_PREFIX}/.made
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/make-wine-prefix
    COMMENT "Making the wine prefix of the Windows tests"
    VERBATIM)
add_custom_target(wine_prefix DEPENDS ${VELKORIN_WINE_PREFIX}/.made)

# Every test of the run talks to one wine server and one set of wine's own background processes
# (services, devices), started first by a test of its own and ended by the last. Started there
# with their output away from ctest, which would otherwise wait for them in whichever test
# happened to start them. Should ctest be stopped early, they end a minute after the last test.
# A console program is run there too: the first one starts more of wine's services. A server
# that runs already (an earlier run's, still lingering) is used as it is.
add_test(NAME WineServer.Start
         COMMAND sh -c "{ \"$0\" -p60 || true; \"$1\" wineboot && \"$1\" cmd /c exit; } </dev/null >/dev/null 2>&1"
                 ${VELKORIN_WINESERVER} ${VELKORIN_WINE64})
add_test(NAME WineServer.Stop COMMAND sh -c "\"$0\" -k; \"$0\" -w" ${VELKORIN_WINESERVER})
set_tests_properties(WineServer.Start PROPERTIES FIXTURES_SETUP wine
                     ENVIRONMENT "${VELKORIN_WINE_ENV}")
set_tests_properties(WineServer.Stop PROPERTIES FIXTURES_CLEANUP wine
                     ENVIRONMENT "WINEPREFIX=${VELKORIN_WINE_PREFIX}")

# Builds the test program against the prefix and lists its tests for ctest, each run under wine.
function(velkorin_wine_tests target)
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${CMAKE_CROSSCOMPILING_EMULATOR}")
    add_dependencies(${target} wine_prefix)
    gtest_discover_tests(${target}
                         PROPERTIES ${VELKORIN_TEST_PROPERTIES} FIXTURES_REQUIRED wine
                         DISCOVERY_TIMEOUT 60)
endfunction()
