# The libraries of the Windows program, for a cross build with cmake/mingw-w64-x86_64.cmake.
# Each is made available under the target name that the Linux build's find_package gives it.

# CLI11 and nlohmann-json: the headers of the build machine's Debian packages, reached through a
# folder that holds them alone. Neither find_package nor -I/usr/include: either would put the
# machine's own C library headers in front of mingw's.
set(VELKORIN_HEADER_ROOT /usr/include CACHE PATH "Where the CLI/ and nlohmann/ header folders are")
set(VELKORIN_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${VELKORIN_HOST_HEADERS})
foreach(folder CLI nlohmann)
    if(NOT EXISTS ${VELKORIN_HEADER_ROOT}/${folder})
        message(FATAL_ERROR "${VELKORIN_HEADER_ROOT}/${folder} not found (run scripts/install-deps)")
    endif()
    file(CREATE_LINK ${VELKORIN_HEADER_ROOT}/${folder} ${VELKORIN_HOST_HEADERS}/${folder} SYMBOLIC)
endforeach()
add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${VELKORIN_HOST_HEADERS})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${VELKORIN_HOST_HEADERS})

# libcurl: built once from Debian's source package, static, TLS through Schannel, into a cache
# that outlives this build folder.
set(VELKORIN_DEPS_DIR ${CMAKE_SOURCE_DIR}/build/deps CACHE PATH
    "Where dependencies built from source are kept between builds")
execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/build-curl-windows ${VELKORIN_DEPS_DIR}
                RESULT_VARIABLE curl_result)
if(NOT curl_result EQUAL 0)
    message(FATAL_ERROR "libcurl for Windows could not be built (see above)")
endif()
set(curl_prefix ${VELKORIN_DEPS_DIR}/curl-windows)
# The system libraries it needs, as its build recorded them.
file(STRINGS ${curl_prefix}/lib/pkgconfig/libcurl.pc curl_private_libs REGEX "^Libs.private:")
string(REGEX MATCHALL "-l[^ ]+" curl_private_libs "${curl_private_libs}")
list(TRANSFORM curl_private_libs REPLACE "^-l" "")
add_library(CURL::libcurl STATIC IMPORTED)
set_target_properties(CURL::libcurl PROPERTIES
    IMPORTED_LOCATION ${curl_prefix}/lib/libcurl.a
    INTERFACE_INCLUDE_DIRECTORIES ${curl_prefix}/include
    INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
    INTERFACE_LINK_LIBRARIES "${curl_private_libs}")
