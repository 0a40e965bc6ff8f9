# Run by CTest before the tests (see varnholt_test in project.cmake): lists the cases of a GoogleTest
# program and writes one CTest test per suite, which runs that suite's cases one after another in one
# process (--gtest_filter=<suite>.*). Wine's start of a program costs more than most cases take, and
# a case of a suite shares its fixture and its neighbours with the suite's other cases anyway.
#
# A suite of more cases than CASES_PER_TEST allows it is run as several tests instead, in the
# listing's order, of as nearly equal size as the count allows, each naming its cases in its filter
# ("<suite>.* 2/3" runs the second third). CASES_PER_TEST holds "<suite>=<n>" for a suite and a
# bare <n> for every other suite (none: the whole suite). A case of a window suite takes seconds,
# and a test that runs twenty of them one after another needs minutes on a busy machine and keeps
# the run waiting at its end.
#
# A suite named in CASE_BY_CASE runs one test per case instead, named "<suite>.<case>" and running
# just that case: for cases that leave behind what the next case must not meet in its process or on
# its desktop (programs they start that may outlive them, a process-wide state such as the logger's).
#
# varnholt_gtest_suites(PROGRAM <exe> EMULATOR <wrapper> DIRECTORY <dir> CTEST_FILE <file>
#                       CASE_TIMEOUT <s> [CASES_PER_TEST [<n>] [<suite>=<n>...]]
#                       [CASE_BY_CASE <suite>...] PROPERTIES <property value>...)
# A test's time limit is one case's limit plus a minute for each further case it runs.
#
# Before the list is written, each case the program lists is looked for in the tests' filters as
# GoogleTest reads them: a case no test runs, or one two tests run, stops CTest with its name.

# Sets <out> to the faults of a set of tests: CASES the program's runnable cases (full names),
# FILTERS one --gtest_filter value per test (positive patterns with '*' and '?' joined by ':').
function(varnholt_gtest_check_filters out)
  cmake_parse_arguments(A "" "" "CASES;FILTERS" ${ARGN})
  # Exact names are counted by lookup; patterns are matched against every case. GoogleTest's names
  # hold letters, digits, '_', '/' and '.', of which only '.' means something in a regex.
  set(patterns)
  foreach(filter IN LISTS A_FILTERS)
    string(REPLACE ":" ";" parts "${filter}")
    # One test that names a case twice still runs it once.
    list(REMOVE_DUPLICATES parts)
    foreach(part IN LISTS parts)
      if(part MATCHES "[*?]")
        string(REPLACE "." "\\." regex "${part}")
        string(REPLACE "*" ".*" regex "${regex}")
        string(REPLACE "?" "." regex "${regex}")
        list(APPEND patterns "^${regex}$")
      else()
        string(MD5 key "${part}")
        if(NOT DEFINED runs_${key})
          set(runs_${key} 0)
        endif()
        math(EXPR runs_${key} "${runs_${key}} + 1")
      endif()
    endforeach()
  endforeach()
  set(faults "")
  foreach(case IN LISTS A_CASES)
    string(MD5 key "${case}")
    set(runs 0)
    if(DEFINED runs_${key})
      set(runs ${runs_${key}})
    endif()
    foreach(regex IN LISTS patterns)
      if(case MATCHES "${regex}")
        math(EXPR runs "${runs} + 1")
      endif()
    endforeach()
    if(runs EQUAL 0)
      string(APPEND faults "${case}: no test runs it\n")
    elseif(runs GREATER 1)
      string(APPEND faults "${case}: ${runs} tests run it\n")
    endif()
  endforeach()
  set(${out} "${faults}" PARENT_SCOPE)
endfunction()

function(varnholt_gtest_suites)
  cmake_parse_arguments(A "" "PROGRAM;EMULATOR;DIRECTORY;CTEST_FILE;CASE_TIMEOUT"
                        "CASES_PER_TEST;CASE_BY_CASE;PROPERTIES" ${ARGN})
  set(per_test "")
  foreach(limit IN LISTS A_CASES_PER_TEST)
    if(limit MATCHES "^([0-9]+)$" AND CMAKE_MATCH_1 GREATER 0)
      set(per_test ${CMAKE_MATCH_1})
    elseif(limit MATCHES "^(.+)=([0-9]+)$" AND CMAKE_MATCH_2 GREATER 0)
      string(MD5 key "${CMAKE_MATCH_1}")
      set(per_test_${key} ${CMAKE_MATCH_2})
    else()
      message(FATAL_ERROR "CASES_PER_TEST: '${limit}' is neither <n> nor <suite>=<n> (n > 0)")
    endif()
  endforeach()
  foreach(suite IN LISTS A_CASE_BY_CASE)
    string(MD5 key "${suite}")
    if(DEFINED per_test_${key})
      message(FATAL_ERROR "${suite} is both in CASE_BY_CASE and in CASES_PER_TEST")
    endif()
    set(by_case_${key} named)
  endforeach()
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
  set(cases)
  set(suite "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ].*)\\.$")
      set(suite "${CMAKE_MATCH_1}")
      set(cases_${suite})
      # A suite every case of which is disabled runs no case: it gets no test.
    elseif(line MATCHES "^  +([^ ]+)$" AND NOT suite STREQUAL "")
      set(case "${CMAKE_MATCH_1}")
      if(NOT case MATCHES "^DISABLED_" AND NOT suite MATCHES "(^|/)DISABLED_")
        list(LENGTH cases_${suite} count)
        if(count EQUAL 0)
          list(APPEND suites "${suite}")
        endif()
        list(APPEND cases_${suite} "${suite}.${case}")
        list(APPEND cases "${suite}.${case}")
      endif()
    endif()
  endforeach()
  if(NOT suites)
    message(FATAL_ERROR "${A_PROGRAM} lists no case:\n${listing}")
  endif()

  # Each test: its name, its filter and how many cases it runs, in three parallel lists.
  set(names)
  set(filters)
  set(counts)
  foreach(suite IN LISTS suites)
    list(LENGTH cases_${suite} count)
    string(MD5 key "${suite}")
    if(DEFINED by_case_${key})
      set(by_case_${key} used)
      foreach(case IN LISTS cases_${suite})
        list(APPEND names "${case}")
        list(APPEND filters "${case}")
        list(APPEND counts 1)
      endforeach()
      continue()
    endif()
    set(limit ${per_test})
    if(DEFINED per_test_${key})
      set(limit ${per_test_${key}})
      set(per_test_${key} used)
    endif()
    if(NOT limit OR count LESS_EQUAL limit)
      list(APPEND names "${suite}.*")
      list(APPEND filters "${suite}.*")
      list(APPEND counts ${count})
      continue()
    endif()
    math(EXPR parts "(${count} + ${limit} - 1) / ${limit}")
    math(EXPR size "${count} / ${parts}")
    math(EXPR larger "${count} % ${parts}")
    set(first 0)
    foreach(part RANGE 1 ${parts})
      set(length ${size})
      if(part LESS_EQUAL larger)
        math(EXPR length "${size} + 1")
      endif()
      list(SUBLIST cases_${suite} ${first} ${length} chunk)
      list(JOIN chunk ":" filter)
      list(APPEND names "${suite}.* ${part}/${parts}")
      list(APPEND filters "${filter}")
      list(APPEND counts ${length})
      math(EXPR first "${first} + ${length}")
    endforeach()
  endforeach()

  # A limit or a CASE_BY_CASE for a suite the program no longer has would change nothing, unseen.
  foreach(limit IN LISTS A_CASES_PER_TEST)
    if(limit MATCHES "^(.+)=")
      string(MD5 key "${CMAKE_MATCH_1}")
      if(NOT per_test_${key} STREQUAL "used")
        message(FATAL_ERROR "CASES_PER_TEST: ${A_PROGRAM} has no suite ${CMAKE_MATCH_1} to run")
      endif()
    endif()
  endforeach()
  foreach(suite IN LISTS A_CASE_BY_CASE)
    string(MD5 key "${suite}")
    if(NOT by_case_${key} STREQUAL "used")
      message(FATAL_ERROR "CASE_BY_CASE: ${A_PROGRAM} has no suite ${suite} to run")
    endif()
  endforeach()

  varnholt_gtest_check_filters(faults CASES ${cases} FILTERS ${filters})
  if(faults)
    message(FATAL_ERROR "the tests of ${A_PROGRAM} do not run each of its cases once:\n${faults}")
  endif()

  set(script "")
  list(LENGTH names tests)
  math(EXPR last "${tests} - 1")
  foreach(i RANGE ${last})
    list(GET names ${i} name)
    list(GET filters ${i} filter)
    list(GET counts ${i} count)
    math(EXPR timeout "${A_CASE_TIMEOUT} + 60 * (${count} - 1)")
    string(APPEND script
      "add_test([==[${name}]==] [==[${A_EMULATOR}]==] [==[${A_PROGRAM}]==] [==[--gtest_filter=${filter}]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${A_DIRECTORY}]==]"
      " TIMEOUT ${timeout}")
    # The wrapper is told the limit too: it shows what the case waits in shortly before it.
    set(properties ${A_PROPERTIES})
    set(limit_told FALSE)
    while(properties)
      list(POP_FRONT properties property value)
      if(property STREQUAL "ENVIRONMENT")
        string(APPEND value ";VARNHOLT_CASE_LIMIT=${timeout}")
        set(limit_told TRUE)
      endif()
      string(APPEND script " ${property} [==[${value}]==]")
    endwhile()
    if(NOT limit_told)
      string(APPEND script " ENVIRONMENT [==[VARNHOLT_CASE_LIMIT=${timeout}]==]")
    endif()
    string(APPEND script ")\n")
  endforeach()
  file(WRITE "${A_CTEST_FILE}" "${script}")
endfunction()
