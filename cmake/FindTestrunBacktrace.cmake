# GCC's libbacktrace (Debian: libgcc-12-dev), which the runner's backtraces use where it is found.
# GCC keeps it in its own folders rather than the system's, so GCC is asked where they are:
#
#   TestrunBacktrace_FOUND, TestrunBacktrace_LIBRARY, TestrunBacktrace_INCLUDE_DIR
#   testrun::backtrace    an imported target of the archive (no include folder: GCC's would
#                         shadow another compiler's own headers)
#
# The runner's build uses it, and so does the installed package, to find the archive again where
# its user builds instead of where the runner was built.

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(_testrun_gcc "${CMAKE_CXX_COMPILER}")
else()
    find_program(TestrunBacktrace_GCC NAMES gcc)
    mark_as_advanced(TestrunBacktrace_GCC)
    set(_testrun_gcc "${TestrunBacktrace_GCC}")
endif()
set(_testrun_library_hint "")
set(_testrun_include_hint "")
if(_testrun_gcc)
    execute_process(COMMAND "${_testrun_gcc}" -print-file-name=libbacktrace.a
                    OUTPUT_VARIABLE _testrun_archive OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET)
    # GCC answers with the bare name when it has no such file.
    if(IS_ABSOLUTE "${_testrun_archive}")
        get_filename_component(_testrun_library_hint "${_testrun_archive}" DIRECTORY)
    endif()
    execute_process(COMMAND "${_testrun_gcc}" -print-file-name=include
                    OUTPUT_VARIABLE _testrun_include_hint OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET)
endif()

find_library(TestrunBacktrace_LIBRARY NAMES libbacktrace.a backtrace
             HINTS ${_testrun_library_hint})
find_path(TestrunBacktrace_INCLUDE_DIR backtrace.h HINTS ${_testrun_include_hint}
          NO_DEFAULT_PATH)
mark_as_advanced(TestrunBacktrace_LIBRARY TestrunBacktrace_INCLUDE_DIR)

include(FindPackageHandleStandardArgs)
# A program links only the archive; the header is for building the runner itself.
if(TestrunBacktrace_FIND_COMPONENTS MATCHES "headers")
    find_package_handle_standard_args(TestrunBacktrace
        REQUIRED_VARS TestrunBacktrace_LIBRARY TestrunBacktrace_INCLUDE_DIR)
else()
    find_package_handle_standard_args(TestrunBacktrace REQUIRED_VARS TestrunBacktrace_LIBRARY)
endif()

if(TestrunBacktrace_FOUND AND NOT TARGET testrun::backtrace)
    add_library(testrun::backtrace STATIC IMPORTED)
    set_target_properties(testrun::backtrace PROPERTIES
        IMPORTED_LOCATION "${TestrunBacktrace_LIBRARY}")
endif()
unset(_testrun_gcc)
unset(_testrun_archive)
unset(_testrun_library_hint)
unset(_testrun_include_hint)
