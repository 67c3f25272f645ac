# Checks one floor of the runner (runner/CMakeLists.txt): every file of runner/FLOOR/ and every
# public header counted with FLOOR may include headers of FLOOR and of the floors beneath it, and
# nothing above. A public header that no floor counts is refused too, so that a new one gets a
# place. On success, touches STAMP.
#
#   cmake -DFLOOR=name -DMAP=floor_map.cmake -DSOURCE_DIR=repository -DSTAMP=file -P this file
cmake_minimum_required(VERSION 3.25)
include(${MAP})

list(FIND TESTRUN_FLOORS ${FLOOR} own_rank)
if(own_rank EQUAL -1)
    message(FATAL_ERROR "runner/${FLOOR}/ is no floor of TESTRUN_FLOORS (${TESTRUN_FLOORS})")
endif()

# The floor that `included` (as written between the quotes) belongs to, or "" for a header that
# is not the runner's (the project's tests, the standard library).
function(floor_of_include included out)
    set(found "")
    if(included MATCHES "^runner/([^/]+)/")
        set(found ${CMAKE_MATCH_1})
    elseif(included MATCHES "^testrun/(.+)$")
        set(header ${CMAKE_MATCH_1})
        set(found "?")
        foreach(floor IN LISTS TESTRUN_FLOORS)
            if(header IN_LIST TESTRUN_HEADERS_${floor})
                set(found ${floor})
            endif()
        endforeach()
    endif()
    set(${out} "${found}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files ${SOURCE_DIR}/runner/${FLOOR}/*.cpp ${SOURCE_DIR}/runner/${FLOOR}/*.hpp)
foreach(header IN LISTS TESTRUN_HEADERS_${FLOOR})
    list(APPEND files ${SOURCE_DIR}/include/testrun/${header})
endforeach()

set(problems "")
foreach(file IN LISTS files)
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    file(RELATIVE_PATH shown ${SOURCE_DIR} ${file})
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" included "${line}")
        floor_of_include(${included} floor)
        if(floor STREQUAL "")
            continue()
        elseif(floor STREQUAL "?")
            string(APPEND problems "\n  ${shown}: ${included} is counted with no floor "
                                   "(TESTRUN_HEADERS_* in runner/CMakeLists.txt)")
            continue()
        endif()
        list(FIND TESTRUN_FLOORS ${floor} rank)
        if(rank EQUAL -1)
            string(APPEND problems "\n  ${shown}: ${included} is in no floor")
        elseif(rank GREATER own_rank)
            string(APPEND problems "\n  ${shown}: ${included} belongs to ${floor}/, "
                                   "a floor above ${FLOOR}/")
        endif()
    endforeach()
endforeach()

if(problems)
    string(JOIN ", " order ${TESTRUN_FLOORS})
    message(FATAL_ERROR "runner/${FLOOR}/ includes what it must not (floors from the bottom up: "
                        "${order}):${problems}")
endif()
file(TOUCH ${STAMP})
