# The listing half of testrun_discover_tests (TestrunDiscoverTests.cmake): asks a runner program
# for its tests and writes the CTest file that registers each of them. Run as a script
# (-D TESTRUN_DISCOVERY_PARAMETERS=FILE -P this file) after the program is linked, or by ctest
# when the list is missing or older than the program or the parameters.

include_guard(GLOBAL)
# The functions keep these policies, whoever includes this file.
cmake_policy(PUSH)
cmake_policy(VERSION 3.22...3.25)

# The variables through which a test engine shards a runner program and collects its files. The
# listing must see every test, and a run of one test must neither be sharded away nor write over
# a file that the other runs write as well, so both go without them.
set(_TESTRUN_ENGINE_VARIABLES
    TEST_TOTAL_SHARDS TEST_SHARD_INDEX TEST_SHARD_STATUS_FILE XML_OUTPUT_FILE
    TEST_PREMATURE_EXIT_FILE)

# The program's pretty listing (`--list`, or `--list --ignored`) as lines. ';', '[', ']' and '\'
# are encoded so that each line stays one list item whatever it holds; _testrun_decoded() brings
# them back.
function(_testrun_listed_lines out)
    foreach(variable IN LISTS _TESTRUN_ENGINE_VARIABLES)
        unset(ENV{${variable}})
    endforeach()
    execute_process(
        COMMAND ${TESTRUN_DISCOVERY_EMULATOR} "${TESTRUN_DISCOVERY_EXECUTABLE}" --list
                --format pretty ${ARGN}
        WORKING_DIRECTORY "${TESTRUN_DISCOVERY_WORKING_DIRECTORY}"
        TIMEOUT ${TESTRUN_DISCOVERY_TIMEOUT}
        RESULT_VARIABLE result
        OUTPUT_VARIABLE output
        ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
        string(JOIN " " command ${TESTRUN_DISCOVERY_EMULATOR} "${TESTRUN_DISCOVERY_EXECUTABLE}"
               --list ${ARGN})
        message(FATAL_ERROR
                "Listing the tests of ${TESTRUN_DISCOVERY_TARGET} failed (${result}):\n"
                "  ${command}\n${output}${errors}")
    endif()
    string(REPLACE "\r\n" "\n" output "${output}")
    string(REPLACE "@" "@a" output "${output}")
    string(REPLACE ";" "@s" output "${output}")
    string(REPLACE "[" "@o" output "${output}")
    string(REPLACE "]" "@c" output "${output}")
    string(REPLACE "\\" "@b" output "${output}")
    string(REPLACE "\n" ";" output "${output}")
    set(${out} "${output}" PARENT_SCOPE)
endfunction()

function(_testrun_decoded out text)
    string(REPLACE "@b" "\\" text "${text}")
    string(REPLACE "@c" "]" text "${text}")
    string(REPLACE "@o" "[" text "${text}")
    string(REPLACE "@s" ";" text "${text}")
    # Last: until here every '@' of the text is followed by 'a'.
    string(REPLACE "@a" "@" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The listed names (encoded) from the listing's lines: "NAME: test" or "NAME: benchmark" up to
# the blank line, then the count, which must agree (a name with a line break, or something else
# the program printed, would make the listing unreadable).
function(_testrun_listed_names out lines)
    set(names "")
    set(counted "")
    set(in_entries TRUE)
    foreach(line IN LISTS lines)
        if(in_entries AND line STREQUAL "")
            set(in_entries FALSE)
        elseif(in_entries AND line MATCHES "^(.*): (test|benchmark)$")
            list(APPEND names "${CMAKE_MATCH_1}")
        elseif(line MATCHES "^([0-9]+) tests?, ([0-9]+) benchmarks?$" AND counted STREQUAL "")
            math(EXPR counted "${CMAKE_MATCH_1} + ${CMAKE_MATCH_2}")
        elseif(NOT line STREQUAL "")
            _testrun_decoded(line "${line}")
            message(FATAL_ERROR
                    "Unexpected line in the test list of ${TESTRUN_DISCOVERY_TARGET}: \"${line}\"")
        endif()
    endforeach()
    list(LENGTH names listed)
    if(NOT listed EQUAL counted)
        message(FATAL_ERROR
                "The test list of ${TESTRUN_DISCOVERY_TARGET} names ${listed} tests but counts "
                "\"${counted}\"")
    endif()
    set(${out} "${names}" PARENT_SCOPE)
endfunction()

# Appends `text` to the variable `out` as one more bracket argument, whatever it holds.
function(_testrun_append_argument out text)
    set(equals "=")
    while(text MATCHES "]${equals}]")
        string(APPEND equals "=")
    endwhile()
    set(${out} "${${out}} [${equals}[${text}]${equals}]" PARENT_SCOPE)
endfunction()

# Appends every item of the list variable `items` as an argument of its own.
function(_testrun_append_arguments out items)
    set(line "${${out}}")
    foreach(item IN LISTS ${items})
        _testrun_append_argument(line "${item}")
    endforeach()
    set(${out} "${line}" PARENT_SCOPE)
endfunction()

function(testrun_write_discovered_tests)
    _testrun_listed_lines(lines)
    _testrun_listed_names(all "${lines}")
    _testrun_listed_lines(lines --ignored)
    _testrun_listed_names(ignored "${lines}")

    set(engine_unset "")
    foreach(variable IN LISTS _TESTRUN_ENGINE_VARIABLES)
        list(APPEND engine_unset "${variable}=unset:")
    endforeach()
    set(ctest_file "")
    # Both listings keep the registration order, so the ignored tests are found by walking them
    # side by side.
    list(LENGTH ignored ignored_count)
    set(next_ignored 0)
    foreach(encoded IN LISTS all)
        set(is_ignored FALSE)
        if(next_ignored LESS ignored_count)
            list(GET ignored ${next_ignored} candidate)
            if(candidate STREQUAL encoded)
                set(is_ignored TRUE)
                math(EXPR next_ignored "${next_ignored} + 1")
            endif()
        endif()
        _testrun_decoded(name "${encoded}")
        set(test "")
        _testrun_append_argument(test
            "${TESTRUN_DISCOVERY_TEST_PREFIX}${name}${TESTRUN_DISCOVERY_TEST_SUFFIX}")

        set(line "add_test(${test}")
        _testrun_append_arguments(line TESTRUN_DISCOVERY_EMULATOR)
        _testrun_append_argument(line "${TESTRUN_DISCOVERY_EXECUTABLE}")
        _testrun_append_argument(line --exact)
        if(is_ignored)
            _testrun_append_argument(line --include-ignored)
        endif()
        _testrun_append_arguments(line TESTRUN_DISCOVERY_EXTRA_ARGS)
        # `--` ends the options, so that a name beginning with '-' is still a name.
        _testrun_append_argument(line --)
        _testrun_append_argument(line "${name}")
        string(APPEND ctest_file "${line})\n")

        # A name that matched no test would run nothing and pass; the run's header tells.
        set(line "set_tests_properties(${test} PROPERTIES WORKING_DIRECTORY")
        _testrun_append_argument(line "${TESTRUN_DISCOVERY_WORKING_DIRECTORY}")
        string(APPEND line " FAIL_REGULAR_EXPRESSION \"(^|\\n)running 0 tests\\r?\\n\"")
        # A test that skipped itself at run time (testrun::skip) is CTest's "Skipped", not passed.
        # The summary's semicolons are matched by '.': in a property they would split the list.
        string(APPEND line " SKIP_REGULAR_EXPRESSION")
        string(APPEND line " \"(^|\\n)test result: ok[.] 0 passed. 0 failed. 1 ignored\"")
        string(APPEND line " ENVIRONMENT_MODIFICATION")
        _testrun_append_argument(line "${engine_unset}")
        if(TESTRUN_DISCOVERY_LABELS)
            string(APPEND line " LABELS")
            _testrun_append_argument(line "${TESTRUN_DISCOVERY_LABELS}")
        endif()
        if(is_ignored AND NOT TESTRUN_DISCOVERY_RUN_IGNORED)
            string(APPEND line " DISABLED TRUE")
        endif()
        string(APPEND ctest_file "${line})\n")

        if(TESTRUN_DISCOVERY_PROPERTIES)
            set(line "set_tests_properties(${test} PROPERTIES")
            _testrun_append_arguments(line TESTRUN_DISCOVERY_PROPERTIES)
            string(APPEND ctest_file "${line})\n")
        endif()
    endforeach()
    if(next_ignored LESS ignored_count)
        message(FATAL_ERROR
                "The ignored tests of ${TESTRUN_DISCOVERY_TARGET} are not among its tests in the "
                "same order")
    endif()
    file(WRITE "${TESTRUN_DISCOVERY_TESTS_FILE}" "${ctest_file}")
endfunction()

cmake_policy(POP)

if(CMAKE_SCRIPT_MODE_FILE AND TESTRUN_DISCOVERY_PARAMETERS)
    include("${TESTRUN_DISCOVERY_PARAMETERS}")
    testrun_write_discovered_tests()
endif()
