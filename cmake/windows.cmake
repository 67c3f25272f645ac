# What the Windows build needs beyond the toolchain: {fmt} as a library made from the host's
# headers, programs that carry their C and C++ runtimes, and Wine to run them.

# {fmt} has no MinGW package; its headers are the same for every system. Only the fmt folder is
# copied into the build: the host's whole include folder would shadow the target's own headers.
find_path(HOST_FMT_INCLUDE_DIR fmt/format.h PATHS /usr/include NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH)
if(NOT HOST_FMT_INCLUDE_DIR)
    message(FATAL_ERROR "fmt headers not found: install libfmt-dev")
endif()
set(WINDOWS_FMT_INCLUDE_DIR ${CMAKE_BINARY_DIR}/fmt-include)
file(GLOB HOST_FMT_HEADERS ${HOST_FMT_INCLUDE_DIR}/fmt/*.h)
foreach(header IN LISTS HOST_FMT_HEADERS)
    get_filename_component(name ${header} NAME)
    configure_file(${header} ${WINDOWS_FMT_INCLUDE_DIR}/fmt/${name} COPYONLY)
endforeach()
# Built once as a library rather than header-only: header-only {fmt} compiles its whole
# implementation again in every source that formats, about a third of the build's time.
add_library(fmt_from_headers STATIC ${PROJECT_SOURCE_DIR}/cmake/fmt_from_headers.cpp)
target_include_directories(fmt_from_headers SYSTEM PUBLIC ${WINDOWS_FMT_INCLUDE_DIR})
add_library(fmt::fmt ALIAS fmt_from_headers)

# DWARF 4, not GCC's default 5: Wine's debug help library, which names a backtrace's frames,
# reads no newer version.
add_compile_options(-gdwarf-4)

# Each program carries its C++ runtime and thread library, so that Wine (or a Windows machine)
# needs no DLLs from the build.
add_link_options(-static)

# Every test program runs under Wine, in a Wine prefix of the build's own: nothing outside the
# build folder is set up or changed. run_under_wine starts the prefix's server once for a whole
# test session (see WINE_SESSION below) and passes everything else on to wine.
find_program(WINE_PROGRAM wine)
find_program(WINESERVER_PROGRAM wineserver)
if(WINE_PROGRAM AND WINESERVER_PROGRAM)
    set(WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
    configure_file(${PROJECT_SOURCE_DIR}/tests/windows/run_under_wine.sh.in
                   ${CMAKE_BINARY_DIR}/run_under_wine @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/run_under_wine)
    # The test scripts that start programs themselves start them through Wine when given this.
    set(TEST_SCRIPT_LAUNCHER --run-with ${CMAKE_CROSSCOMPILING_EMULATOR})
    # A Wine process has been seen, once, to hang on its way out after its program had ended: a
    # limit far above any test's time keeps such a hang from holding a whole CI run.
    set(WINE_TEST_TIMEOUT 300)
else()
    message(STATUS "wine not found: the Windows programs build, but their tests cannot run")
endif()
