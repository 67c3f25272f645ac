# `cmake --install`: the public headers, the runner library, testrun_main and the object of the
# opt-in out-of-memory report, and the CMake package that find_package(testrun CONFIG) reads
# (targets testrun::testrun, testrun::main and testrun::out_of_memory_report,
# testrun_discover_tests()).
include(CMakePackageConfigHelpers)
include(GNUInstallDirs)

# The Windows cross build compiles {fmt} itself (cmake/windows.cmake), which no package could name.
if(TARGET fmt_from_headers)
    message(STATUS "No install rules: this build's {fmt} is its own (install a MinGW {fmt} to "
                   "package the runner for Windows)")
    return()
endif()

set(TESTRUN_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/testrun)

# The library is one archive per floor, each linked to the floor beneath it, behind the interface
# target testrun; the include folder comes with the bottom floor's interface
# (runner/CMakeLists.txt).
install(TARGETS testrun ${TESTRUN_FLOOR_TARGETS} testrun_main testrun_out_of_memory_report
        EXPORT testrunTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        OBJECTS DESTINATION ${CMAKE_INSTALL_LIBDIR}/testrun)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/testrun
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT testrunTargets NAMESPACE testrun:: DESTINATION ${TESTRUN_PACKAGE_DIR})

# Whether the library links libbacktrace, which the package must then find where it is used.
if(TESTRUN_BACKTRACE_SOURCE STREQUAL "libbacktrace")
    set(TESTRUN_NEEDS_LIBBACKTRACE TRUE)
else()
    set(TESTRUN_NEEDS_LIBBACKTRACE FALSE)
endif()
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/testrunConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/testrunConfig.cmake
                              INSTALL_DESTINATION ${TESTRUN_PACKAGE_DIR})
# Before 1.0 every minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/testrunConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/testrunConfig.cmake
              ${PROJECT_BINARY_DIR}/testrunConfigVersion.cmake
              ${PROJECT_SOURCE_DIR}/cmake/FindTestrunBacktrace.cmake
              ${PROJECT_SOURCE_DIR}/cmake/TestrunDiscoverTests.cmake
              ${PROJECT_SOURCE_DIR}/cmake/TestrunDiscoverTestsScript.cmake
        DESTINATION ${TESTRUN_PACKAGE_DIR})

# pkg-config modules for builds outside CMake (a Makefile, Meson): testrun and testrun_main. They
# find their folders from where they are installed, so the prefix may move.
if(NOT WIN32)
    set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
    file(RELATIVE_PATH TESTRUN_PC_TO_PREFIX /prefix/${pc_dir} /prefix)
    string(REGEX REPLACE "/$" "" TESTRUN_PC_TO_PREFIX "${TESTRUN_PC_TO_PREFIX}")
    foreach(kind IN ITEMS INCLUDEDIR LIBDIR)
        if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
            set(TESTRUN_PC_${kind} "${CMAKE_INSTALL_${kind}}")
        else()
            set(TESTRUN_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
        endif()
    endforeach()
    # The floors from the top down, so that each archive comes before the one it builds on.
    set(TESTRUN_PC_FLOOR_LIBS "")
    foreach(floor_target IN LISTS TESTRUN_FLOOR_TARGETS)
        string(PREPEND TESTRUN_PC_FLOOR_LIBS "-l${floor_target} ")
    endforeach()
    string(STRIP "${TESTRUN_PC_FLOOR_LIBS}" TESTRUN_PC_FLOOR_LIBS)
    # Backtraces: GCC's libbacktrace archive (a system file), else the program's own symbols
    # exported for dladdr.
    if(TESTRUN_NEEDS_LIBBACKTRACE)
        set(TESTRUN_PC_SYSTEM_LIBS "${TestrunBacktrace_LIBRARY}")
    else()
        set(TESTRUN_PC_SYSTEM_LIBS "-rdynamic")
    endif()
    foreach(library IN LISTS CMAKE_DL_LIBS)
        string(APPEND TESTRUN_PC_SYSTEM_LIBS " -l${library}")
    endforeach()
    string(APPEND TESTRUN_PC_SYSTEM_LIBS " -pthread")
    foreach(module IN ITEMS testrun testrun_main)
        configure_file(${PROJECT_SOURCE_DIR}/cmake/${module}.pc.in
                       ${PROJECT_BINARY_DIR}/pkgconfig/${module}.pc @ONLY)
        install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${module}.pc DESTINATION ${pc_dir})
    endforeach()
endif()
