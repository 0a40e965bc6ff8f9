# The list of suite tests that cmake/gtest_suites.cmake writes from a GoogleTest program's listing,
# read back by CTest itself: one test per suite that has a case to run, named after the suite, whose
# command runs just that suite, with the program's properties and a limit that grows with its cases;
# with a number of cases per test, a larger suite runs as several tests that name their cases; a
# suite run case by case, as one test per case named after it. And
# the check of a set of tests' filters against the program's cases that stops a lost or doubled case.
# Inputs: SUITES (the script), WORK (a scratch folder), CTEST (the ctest program).
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
# A stand-in for the wrapper that starts a program under Wine: the "program" is the listing itself.
file(WRITE "${WORK}/emulator.sh" "#!/bin/sh\n[ \"$2\" = --gtest_list_tests ] || exit 3\ncat \"$1\"\n")
file(CHMOD "${WORK}/emulator.sh" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
file(WRITE "${WORK}/listing.txt" [===[
Running main() from ./googletest/src/gtest_main.cc
Button.
  Click
  DISABLED_Hover
  Press
Layout/Boxes.
  Fits/0  # GetParam() = ("a;b", 3)
  Fits/1  # GetParam() = ("]==]", 4)
  Fits/2  # GetParam() = ("x", 5)
Typed/0.  # TypeParam = int
  Works
DISABLED_Old.
  One
AllOff.
  DISABLED_A
Many.
  A
  B
  DISABLED_C
  D
  E
  F
]===])
include("${SUITES}")
set(wrong "")

# Writes the tests for the listing with <per_test> cases per test (none when empty) and the suites
# after <expected> run case by case, and compares them with <expected>: name | the filter its
# command runs | time limit, one row a test.
function(check_tests label per_test expected)
  set(file "${WORK}/${label}.cmake")
  varnholt_gtest_suites(PROGRAM "${WORK}/listing.txt" EMULATOR "${WORK}/emulator.sh"
    DIRECTORY "${WORK}" CTEST_FILE "${file}" CASE_TIMEOUT 300 CASES_PER_TEST "${per_test}"
    CASE_BY_CASE ${ARGN} PROPERTIES RESOURCE_GROUPS desktops:1 ENVIRONMENT VARNHOLT_CASE=desktop)
  file(MAKE_DIRECTORY "${WORK}/${label}")
  file(WRITE "${WORK}/${label}/CTestTestfile.cmake" "include(\"${file}\")\n")
  execute_process(COMMAND "${CTEST}" --show-only=json-v1 WORKING_DIRECTORY "${WORK}/${label}"
                  OUTPUT_VARIABLE json RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    set(wrong "${wrong}${label}: ctest could not read the tests (${status})\n" PARENT_SCOPE)
    return()
  endif()
  set(faults "")
  string(JSON count LENGTH "${json}" tests)
  list(LENGTH expected want)
  if(NOT count EQUAL want)
    string(APPEND faults "${count} tests instead of ${want}\n")
  endif()
  math(EXPR last "${count} - 1")
  foreach(row IN LISTS expected)
    string(REPLACE "|" ";" row "${row}")
    list(GET row 0 name)
    list(GET row 1 filter)
    list(GET row 2 limit)
    set(found "")
    foreach(i RANGE ${last})
      string(JSON listed GET "${json}" tests ${i} name)
      if(listed STREQUAL "${name}")
        set(found ${i})
      endif()
    endforeach()
    if(found STREQUAL "")
      string(APPEND faults "no test ${name}\n")
      continue()
    endif()
    string(JSON command GET "${json}" tests ${found} command)
    string(REGEX REPLACE "[ \n]" "" command "${command}")
    if(NOT command STREQUAL "[\"${WORK}/emulator.sh\",\"${WORK}/listing.txt\",\"--gtest_filter=${filter}\"]")
      string(APPEND faults "${name}: command ${command}\n")
    endif()
    string(JSON properties GET "${json}" tests ${found} properties)
    string(REGEX REPLACE "[ \n]" "" flat "${properties}")
    foreach(needle "\"TIMEOUT\",\"value\":${limit}" "VARNHOLT_CASE=desktop" "\"desktops\"" "\"WORKING_DIRECTORY\"")
      string(FIND "${flat}" "${needle}" at)
      if(at EQUAL -1)
        string(APPEND faults "${name}: no ${needle} in ${flat}\n")
      endif()
    endforeach()
  endforeach()
  if(faults)
    string(REPLACE "\n" "\n  " faults "${faults}")
    set(wrong "${wrong}${label}:\n  ${faults}\n" PARENT_SCOPE)
  endif()
endfunction()

# One test a suite.
check_tests(whole "" "Button.*|Button.*|360;Layout/Boxes.*|Layout/Boxes.*|420;Typed/0.*|Typed/0.*|300;Many.*|Many.*|540")
# At most two cases a test: a suite of three runs as two and one, of five as two, two and one; the
# disabled case in the middle is in no test's filter.
check_tests(split 2 "Button.*|Button.*|360;Typed/0.*|Typed/0.*|300;\
Layout/Boxes.* 1/2|Layout/Boxes.Fits/0:Layout/Boxes.Fits/1|360;Layout/Boxes.* 2/2|Layout/Boxes.Fits/2|300;\
Many.* 1/3|Many.A:Many.B|360;Many.* 2/3|Many.D:Many.E|360;Many.* 3/3|Many.F|300")
# A limit for one suite leaves the others whole; a bare number beside it is for the others.
check_tests(named "Many=4" "Button.*|Button.*|360;Layout/Boxes.*|Layout/Boxes.*|420;Typed/0.*|Typed/0.*|300;\
Many.* 1/2|Many.A:Many.B:Many.D|420;Many.* 2/2|Many.E:Many.F|360")
check_tests(named_and_all "Layout/Boxes=1;5" "Button.*|Button.*|360;Typed/0.*|Typed/0.*|300;\
Layout/Boxes.* 1/3|Layout/Boxes.Fits/0|300;Layout/Boxes.* 2/3|Layout/Boxes.Fits/1|300;\
Layout/Boxes.* 3/3|Layout/Boxes.Fits/2|300;Many.*|Many.*|540")
# Suites run case by case: a test per enabled case, named after it, beside the limit for the others.
check_tests(by_case 3 "Button.Click|Button.Click|300;Button.Press|Button.Press|300;\
Layout/Boxes.*|Layout/Boxes.*|420;Typed/0.*|Typed/0.*|300;\
Many.A|Many.A|300;Many.B|Many.B|300;Many.D|Many.D|300;Many.E|Many.E|300;Many.F|Many.F|300"
  Button Many)

# The check of the tests' filters, for the cases A.x, A.y and Ax.y: one filter a test (' ' between
# tests) | the faults it finds. "A.*" is a pattern whose '.' is no wildcard: it does not run "Ax.y".
set(filter_cases
  "A.* Ax.*|"
  "A.x:A.x A.y:Ax.y|"
  "Ax.? A.?|"
  "A.x Ax.y|A.y: no test runs it\n"
  "A.* A.y:Ax.*|A.y: 2 tests run it\n"
  "A.* A.?:Ax.y|A.x: 2 tests run it\nA.y: 2 tests run it\n"
  "B*|A.x: no test runs it\nA.y: no test runs it\nAx.y: no test runs it\n")
foreach(row IN LISTS filter_cases)
  string(REGEX MATCH "^([^|]*)[|](.*)$" row "${row}")
  string(REPLACE " " ";" filters "${CMAKE_MATCH_1}")
  set(expected "${CMAKE_MATCH_2}")
  varnholt_gtest_check_filters(faults CASES A.x A.y Ax.y FILTERS ${filters})
  if(NOT faults STREQUAL expected)
    string(APPEND wrong "filters ${filters}: found \"${faults}\" instead of \"${expected}\"\n")
  endif()
endforeach()

# Calls that stop with an error instead of writing a list: a program that cannot list its cases, a
# limit or a run case by case for a suite the program does not run (renamed, or all of it disabled),
# a limit without a number above 0, and a suite both limited and run case by case. Each row: the
# wrapper | the arguments after CASES_PER_TEST.
set(refused "/bin/false|" "${WORK}/emulator.sh|Gone=2" "${WORK}/emulator.sh|AllOff=1"
            "${WORK}/emulator.sh|Many=0" "${WORK}/emulator.sh|Many"
            "${WORK}/emulator.sh|2 CASE_BY_CASE Gone" "${WORK}/emulator.sh|2 CASE_BY_CASE Button AllOff"
            "${WORK}/emulator.sh|Many=2 CASE_BY_CASE Many")
foreach(row IN LISTS refused)
  string(REGEX MATCH "^([^|]*)[|](.*)$" row "${row}")
  file(WRITE "${WORK}/refused.cmake" "include(\"${SUITES}\")\nvarnholt_gtest_suites(PROGRAM \"${WORK}/listing.txt\" EMULATOR \"${CMAKE_MATCH_1}\" DIRECTORY \"${WORK}\" CTEST_FILE \"${WORK}/refused_suites.cmake\" CASE_TIMEOUT 300 CASES_PER_TEST ${CMAKE_MATCH_2})\n")
  execute_process(COMMAND "${CMAKE_COMMAND}" -P "${WORK}/refused.cmake" RESULT_VARIABLE status
                  OUTPUT_QUIET ERROR_QUIET)
  if(status EQUAL 0)
    string(APPEND wrong "${row}: gave a list of tests\n")
  endif()
endforeach()
if(wrong)
  message(FATAL_ERROR "${wrong}")
endif()
