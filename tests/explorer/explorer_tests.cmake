# The explorer's tests, included from explorer/CMakeLists.txt: the explorer is built after the
# race check's pieces, which live below tests/, so its tests cannot be a folder of tests/ itself.

add_executable(explorer_tests ${CMAKE_CURRENT_LIST_DIR}/explorer_tests.cpp)
target_link_libraries(explorer_tests PRIVATE explorer_core testrun::main)
add_test(NAME explorer_tests COMMAND explorer_tests)

# Whole explorations, each judged as a race check run is: its exit status, what it printed, and
# nothing of it left behind. The delays are given, so no calibration runs first.
find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_FOUND)
    return()
endif()
set(EXPLORER $<TARGET_FILE:race_explorer>)
set(EXPECT_OUTCOME ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/race/expect_outcome.py)
set(EXPLORE_BRIEFLY --runs 8 --jobs 2 --delays 0,20 --seed 11 --no-progress)

function(add_exploration_test name status)
    cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "ARGS;EXPECT")
    set(expectations --expect-clean)
    foreach(text IN LISTS arg_EXPECT)
        list(APPEND expectations --expect "${text}")
    endforeach()
    add_test(NAME ${name} COMMAND ${EXPECT_OUTCOME} --status ${status} ${expectations} -- ${EXPLORER}
                                  ${arg_ARGS})
    set_tests_properties(${name} PROPERTIES LABELS explorer)
endfunction()

add_exploration_test(explorer_passes_against_the_stand_in 0
    ARGS ${EXPLORE_BRIEFLY} --fault none,pause:60
    EXPECT "8 runs, no violation\n")
# A faulty tool is named by its path, and each breach by its kind.
foreach(fault_and_violation IN ITEMS both_roads:duplicate token_twice:duplicate neither:lost)
    string(REPLACE ":" ";" pair ${fault_and_violation})
    list(GET pair 0 fault)
    list(GET pair 1 violation)
    if(TARGET vask_fault_${fault})
        add_exploration_test(explorer_finds_${fault} 1
            ARGS ${EXPLORE_BRIEFLY} --tool $<TARGET_FILE:vask_fault_${fault}>
            EXPECT "8 runs, 8 violations (${violation} 8)\n" "violating runs: 0, 1, 2, 3, 4, 5, 6, 7\n")
    endif()
endforeach()
add_exploration_test(explorer_usage_errors 2
    ARGS --runs 8 --fault crash
    EXPECT "race_explorer: error: unknown fault \"crash\"" "Try 'race_explorer --help' for the options.")
add_exploration_test(explorer_needs_an_executable_tool 2
    ARGS ${EXPLORE_BRIEFLY} --tool ${CMAKE_CURRENT_LIST_DIR}/explorer_tests.cpp
    EXPECT "race_explorer: error: the tool ${CMAKE_CURRENT_LIST_DIR}/explorer_tests.cpp is not an executable file\n")
add_exploration_test(explorer_help 0 ARGS --help EXPECT "Usage: race_explorer [OPTIONS]\n")

find_program(RSVG_CONVERT rsvg-convert)
if(RSVG_CONVERT)
    add_test(NAME explorer_shards_merge_and_chart
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/shard_merge.py ${EXPLORER}
                     ${RSVG_CONVERT})
    set_tests_properties(explorer_shards_merge_and_chart PROPERTIES LABELS explorer)
else()
    message(STATUS "No rsvg-convert: the explorer's chart is not checked (scripts/setup installs it)")
endif()
