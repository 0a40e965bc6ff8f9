# The list of suite tests that cmake/gtest_suites.cmake writes from a GoogleTest program's listing,
# read back by CTest itself: one test per suite that has a case to run, named after the suite, whose
# command runs just that suite, with the program's properties and a limit that grows with its cases.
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
]===])
include("${SUITES}")
varnholt_gtest_suites(PROGRAM "${WORK}/listing.txt" EMULATOR "${WORK}/emulator.sh" DIRECTORY "${WORK}"
  CTEST_FILE "${WORK}/suites.cmake" CASE_TIMEOUT 300
  PROPERTIES RESOURCE_GROUPS desktops:1 ENVIRONMENT VARNHOLT_CASE=desktop)
file(WRITE "${WORK}/CTestTestfile.cmake" "include(\"${WORK}/suites.cmake\")\n")
execute_process(COMMAND "${CTEST}" --show-only=json-v1 WORKING_DIRECTORY "${WORK}"
                OUTPUT_VARIABLE json RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctest could not read the suites' tests (${status})")
endif()

# Suite | the filter its command runs | time limit.
set(expected "Button|Button.*|360" "Layout/Boxes|Layout/Boxes.*|420" "Typed/0|Typed/0.*|300")
string(JSON count LENGTH "${json}" tests)
list(LENGTH expected want)
set(wrong "")
if(NOT count EQUAL want)
  string(APPEND wrong "${count} tests instead of ${want}\n")
endif()
foreach(row IN LISTS expected)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 suite)
  list(GET row 1 filter)
  list(GET row 2 limit)
  set(found "")
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON name GET "${json}" tests ${i} name)
    if(name STREQUAL "${suite}.*")
      set(found ${i})
    endif()
  endforeach()
  if(found STREQUAL "")
    string(APPEND wrong "no test for ${suite}\n")
    continue()
  endif()
  string(JSON command GET "${json}" tests ${found} command)
  string(REGEX REPLACE "[ \n]" "" command "${command}")
  if(NOT command STREQUAL "[\"${WORK}/emulator.sh\",\"${WORK}/listing.txt\",\"--gtest_filter=${filter}\"]")
    string(APPEND wrong "${suite}: command ${command}\n")
  endif()
  string(JSON properties GET "${json}" tests ${found} properties)
  foreach(needle "\"TIMEOUT\",\"value\":${limit}" "VARNHOLT_CASE=desktop" "\"desktops\"" "\"WORKING_DIRECTORY\"")
    string(REGEX REPLACE "[ \n]" "" flat "${properties}")
    string(FIND "${flat}" "${needle}" at)
    if(at EQUAL -1)
      string(APPEND wrong "${suite}: no ${needle} in ${flat}\n")
    endif()
  endforeach()
endforeach()

# A program that cannot list its cases is an error, not an empty list.
file(WRITE "${WORK}/broken.cmake" "include(\"${SUITES}\")\nvarnholt_gtest_suites(PROGRAM \"${WORK}/listing.txt\" EMULATOR /bin/false DIRECTORY \"${WORK}\" CTEST_FILE \"${WORK}/broken_suites.cmake\" CASE_TIMEOUT 300)\n")
execute_process(COMMAND "${CMAKE_COMMAND}" -P "${WORK}/broken.cmake" RESULT_VARIABLE status
                OUTPUT_QUIET ERROR_QUIET)
if(status EQUAL 0)
  string(APPEND wrong "a listing that failed gave a list of tests\n")
endif()
if(wrong)
  message(FATAL_ERROR "${wrong}")
endif()
