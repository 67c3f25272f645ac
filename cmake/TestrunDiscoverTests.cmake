# testrun_discover_tests(<target> [options]): one CTest test for each test that the runner
# program <target> registers, found by asking the program itself (`--list`) and each run alone
# with `--exact`.
#
#   testrun_discover_tests(<target>            (or TARGET <target>)
#       [TEST_PREFIX <text>] [TEST_SUFFIX <text>]
#       [EXTRA_ARGS <argument>...]             given to every run of a test, not to the listing
#       [WORKING_DIRECTORY <dir>]              default: the current binary folder
#       [LABELS <label>...]
#       [PROPERTIES <name> <value>...]         set on every test, after the function's own
#       [RUN_IGNORED]                          ignored tests run; by default they are DISABLED
#       [DISCOVERY_TIMEOUT <seconds>]          default: 10
#       [DISCOVERY_MODE POST_BUILD|PRE_TEST])  default: TESTRUN_DISCOVERY_MODE, else POST_BUILD
#
# POST_BUILD lists the tests right after the program is linked; PRE_TEST when ctest starts, for
# programs that cannot run where they are built. A cross-compiled program (CROSSCOMPILING_EMULATOR)
# is listed and run through its emulator. Either way the list is made again when the program, or
# what this function was given, is newer than it.

include_guard(GLOBAL)
# The functions keep the policies of this file, whatever the including project's are.
cmake_policy(PUSH)
cmake_policy(VERSION 3.22...3.25)

# Its functions that write CMake arguments serve here as well.
include(${CMAKE_CURRENT_LIST_DIR}/TestrunDiscoverTestsScript.cmake)

function(testrun_discover_tests)
    set(first_option 1)
    set(target "${ARGV0}")
    if(target STREQUAL "TARGET")
        set(first_option 2)
        set(target "${ARGV1}")
    endif()
    # PARSE_ARGV keeps the semicolons inside one argument (a list-valued property).
    cmake_parse_arguments(PARSE_ARGV ${first_option} arg "RUN_IGNORED"
                          "TEST_PREFIX;TEST_SUFFIX;WORKING_DIRECTORY;DISCOVERY_TIMEOUT;DISCOVERY_MODE"
                          "EXTRA_ARGS;LABELS;PROPERTIES")
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "testrun_discover_tests: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT TARGET "${target}")
        message(FATAL_ERROR "testrun_discover_tests: \"${target}\" is not a target")
    endif()
    if(NOT arg_WORKING_DIRECTORY)
        set(arg_WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
    endif()
    if(NOT arg_DISCOVERY_TIMEOUT)
        set(arg_DISCOVERY_TIMEOUT 10)
    endif()
    if(NOT arg_DISCOVERY_MODE)
        set(arg_DISCOVERY_MODE "${TESTRUN_DISCOVERY_MODE}")
    endif()
    if(NOT arg_DISCOVERY_MODE)
        set(arg_DISCOVERY_MODE POST_BUILD)
    endif()
    if(NOT arg_DISCOVERY_MODE MATCHES "^(POST_BUILD|PRE_TEST)$")
        message(FATAL_ERROR
                "testrun_discover_tests: DISCOVERY_MODE is POST_BUILD or PRE_TEST, not "
                "\"${arg_DISCOVERY_MODE}\"")
    endif()

    # A program may be given to this function more than once (other prefixes, other arguments).
    get_property(calls TARGET ${target} PROPERTY TESTRUN_DISCOVERY_CALLS)
    math(EXPR calls "${calls} + 0 + 1")
    set_property(TARGET ${target} PROPERTY TESTRUN_DISCOVERY_CALLS ${calls})
    set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_testrun_${calls}")
    get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
    if(multi_config)
        set(base "${base}_$<CONFIG>")
    endif()
    set(parameters_file "${base}_parameters.cmake")
    set(tests_file "${base}_tests.cmake")
    set(script "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/TestrunDiscoverTestsScript.cmake")
    get_property(emulator TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR)

    # Everything the listing needs, in one file that both modes read: its values are written as
    # bracket arguments, so no quoting of the command line can change them, and generator
    # expressions in them are expanded.
    set(content "")
    foreach(pair IN ITEMS "TARGET;${target}" "EXECUTABLE;$<TARGET_FILE:${target}>"
                          "TESTS_FILE;${tests_file}" "WORKING_DIRECTORY;${arg_WORKING_DIRECTORY}"
                          "TEST_PREFIX;${arg_TEST_PREFIX}" "TEST_SUFFIX;${arg_TEST_SUFFIX}"
                          "TIMEOUT;${arg_DISCOVERY_TIMEOUT}" "RUN_IGNORED;${arg_RUN_IGNORED}")
        list(POP_FRONT pair name)
        set(line "set(TESTRUN_DISCOVERY_${name}")
        _testrun_append_argument(line "${pair}")
        string(APPEND content "${line})\n")
    endforeach()
    foreach(name IN ITEMS EMULATOR EXTRA_ARGS LABELS PROPERTIES)
        if(name STREQUAL "EMULATOR")
            set(items "${emulator}")
        else()
            set(items "${arg_${name}}")
        endif()
        # One bracket argument per item keeps the semicolons inside an item (an ENVIRONMENT
        # value of several variables) apart from those between items.
        set(line "set(TESTRUN_DISCOVERY_${name}")
        foreach(item IN LISTS items)
            string(REPLACE ";" "\\;" item "${item}")
            _testrun_append_argument(line "${item}")
        endforeach()
        string(APPEND content "${line})\n")
    endforeach()
    file(GENERATE OUTPUT "${parameters_file}" CONTENT "${content}")

    if(arg_DISCOVERY_MODE STREQUAL "POST_BUILD")
        add_custom_command(TARGET ${target} POST_BUILD
                           BYPRODUCTS "${tests_file}"
                           COMMAND "${CMAKE_COMMAND}" -D "TESTRUN_DISCOVERY_PARAMETERS=${parameters_file}"
                                   -P "${script}"
                           VERBATIM)
    endif()

    # What ctest reads: the list, made first when it is missing or older than the program or the
    # parameters (a PRE_TEST program, or arguments changed since the last link). A listing that
    # fails there becomes one failing test that shows why, and the other programs' tests run.
    set(include_file "${base}_include.cmake")
    set(failure_file "${base}_failure.txt")
    file(GENERATE OUTPUT "${include_file}" CONTENT
"include([==[${parameters_file}]==])
if(NOT EXISTS \"\${TESTRUN_DISCOVERY_EXECUTABLE}\")
    add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])
    return()
endif()
if(NOT EXISTS [==[${tests_file}]==]
   OR NOT [==[${tests_file}]==] IS_NEWER_THAN \"\${TESTRUN_DISCOVERY_EXECUTABLE}\"
   OR NOT [==[${tests_file}]==] IS_NEWER_THAN [==[${parameters_file}]==])
    execute_process(COMMAND [==[${CMAKE_COMMAND}]==]
                            [==[-DTESTRUN_DISCOVERY_PARAMETERS=${parameters_file}]==]
                            -P [==[${script}]==]
                    RESULT_VARIABLE testrun_discovery_result
                    OUTPUT_VARIABLE testrun_discovery_output
                    ERROR_VARIABLE testrun_discovery_output)
    if(NOT testrun_discovery_result EQUAL 0)
        file(WRITE [==[${failure_file}]==] \"\${testrun_discovery_output}\")
        add_test([==[${target}_DISCOVERY_FAILED]==] [==[${CMAKE_COMMAND}]==] -E cat
                 [==[${failure_file}]==])
        set_tests_properties([==[${target}_DISCOVERY_FAILED]==] PROPERTIES WILL_FAIL TRUE)
        return()
    endif()
endif()
include([==[${tests_file}]==])
")
    if(multi_config)
        string(REPLACE "$<CONFIG>" "\${CTEST_CONFIGURATION_TYPE}" include_file "${include_file}")
        set(config_include "${CMAKE_CURRENT_BINARY_DIR}/${target}_testrun_${calls}_include.cmake")
        file(WRITE "${config_include}" "include(\"${include_file}\")\n")
        set(include_file "${config_include}")
    endif()
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

cmake_policy(POP)
