# Run by CTest before the tests (see varnholt_test in project.cmake): lists the cases of a GoogleTest
# program and writes one CTest test per suite, which runs that suite's cases one after another in one
# process (--gtest_filter=<suite>.*). Wine's start of a program costs more than most cases take, and
# a case of a suite shares its fixture and its neighbours with the suite's other cases anyway.
#
# varnholt_gtest_suites(PROGRAM <exe> EMULATOR <wrapper> DIRECTORY <dir> CTEST_FILE <file>
#                       CASE_TIMEOUT <s> PROPERTIES <property value>...)
# A suite's time limit is one case's limit plus a minute for each further case.

function(varnholt_gtest_suites)
  cmake_parse_arguments(A "" "PROGRAM;EMULATOR;DIRECTORY;CTEST_FILE;CASE_TIMEOUT" "PROPERTIES" ${ARGN})
  execute_process(COMMAND "${A_EMULATOR}" "${A_PROGRAM}" --gtest_list_tests
                  WORKING_DIRECTORY "${A_DIRECTORY}" TIMEOUT 120
                  OUTPUT_VARIABLE listing RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "listing the cases of ${A_PROGRAM} failed (${result}):\n${listing}\n${errors}")
  endif()
  # A parameter's value after '#' may hold any character; only the names are kept.
  string(REGEX REPLACE "[ \t]*#[^\n]*" "" listing "${listing}")
  string(REPLACE ";" "" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites)
  set(suite "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ].*)\\.$")
      set(suite "${CMAKE_MATCH_1}")
      set(count_${suite} 0)
      # A suite every case of which is disabled runs no case: it gets no test.
    elseif(line MATCHES "^  +([^ ]+)$" AND NOT suite STREQUAL "")
      if(NOT CMAKE_MATCH_1 MATCHES "^DISABLED_" AND NOT suite MATCHES "(^|/)DISABLED_")
        if(count_${suite} EQUAL 0)
          list(APPEND suites "${suite}")
        endif()
        math(EXPR count_${suite} "${count_${suite}} + 1")
      endif()
    endif()
  endforeach()
  if(NOT suites)
    message(FATAL_ERROR "${A_PROGRAM} lists no case:\n${listing}")
  endif()

  set(script "")
  foreach(suite IN LISTS suites)
    set(name "${suite}.*")
    math(EXPR timeout "${A_CASE_TIMEOUT} + 60 * (${count_${suite}} - 1)")
    string(APPEND script
      "add_test([==[${name}]==] [==[${A_EMULATOR}]==] [==[${A_PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${A_DIRECTORY}]==]"
      " TIMEOUT ${timeout}")
    set(properties ${A_PROPERTIES})
    while(properties)
      list(POP_FRONT properties property value)
      string(APPEND script " ${property} [==[${value}]==]")
    endwhile()
    string(APPEND script ")\n")
  endforeach()
  file(WRITE "${A_CTEST_FILE}" "${script}")
endfunction()
