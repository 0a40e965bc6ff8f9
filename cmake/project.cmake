# Project-wide helpers: warning flags for our own code, and the GoogleTest harness under Wine.

# varnholt_library(<name> <sources>...): one static library per folder, with our warning level.
function(varnholt_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter
    -Wno-missing-field-initializers -Wno-cast-function-type
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Wno-class-memaccess>)
endfunction()

# varnholt_shipped_program(<target>): a program that ships. Linked with 4 KB file alignment, so that
# the loader maps the image (and the payload inside it) instead of reading all of it at start, and
# stripped after the link; its debug information goes to <program>.debug beside it in the build
# folder, which the stripped program names through a debug link for crash analysis.
function(varnholt_shipped_program target)
  target_link_options(${target} PRIVATE -Wl,--file-alignment,4096)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_OBJCOPY}" --only-keep-debug "$<TARGET_FILE:${target}>" "$<TARGET_FILE:${target}>.debug"
    COMMAND "${CMAKE_OBJCOPY}" --strip-all "--add-gnu-debuglink=$<TARGET_FILE:${target}>.debug"
            "$<TARGET_FILE:${target}>"
    WORKING_DIRECTORY "$<TARGET_FILE_DIR:${target}>"
    COMMENT "Stripping $<TARGET_FILE_NAME:${target}> (debug information in $<TARGET_FILE_NAME:${target}>.debug)"
    VERBATIM)
endfunction()

# A library compiles in batches of files (the unity build, CMakeLists.txt): as for the test
# programs (varnholt_test_compile), a type of one file's anonymous namespace is then no longer the
# main file's, and GCC's warning about a type of that file that holds one means nothing.
function(varnholt_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
  varnholt_warnings(${name})
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
endfunction()

if(VARNHOLT_BUILD_TESTS)
  find_package(GTest CONFIG REQUIRED)
  include(GoogleTest)
  # Test programs run under wine64 through a wrapper that owns a Wine prefix inside the build folder.
  set(VARNHOLT_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
  set(VARNHOLT_DESKTOPS_DIR "${CMAKE_BINARY_DIR}/desktops")
  configure_file("${PROJECT_SOURCE_DIR}/scripts/wine-run.sh.in" "${CMAKE_BINARY_DIR}/wine-run.sh"
                 @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                 WORLD_READ WORLD_EXECUTE)
  set(VARNHOLT_EMULATOR "${CMAKE_BINARY_DIR}/wine-run.sh")
endif()

# varnholt_test_compile(<target>): how a test program's own sources compile. Most of a clean build
# is the test programs, and most of a test file's time is code generation for GoogleTest's macros
# and the parsing of <windows.h>, GoogleTest and the library headers it shares with its neighbours
# (measured on six of the control tests: 108 s of CPU at -O2 -g, 75 s at -O0 -g, 41 s as one batch
# at -O2 -g, 19 s as one batch at -O0 -g). So they compile without optimisation, which only the
# libraries under test need (those keep the build type's flags, the shipped program's), and in
# batches of files (a unity build), which parse the shared headers once a batch: the test files of
# a clean x86_64 build took 2009 s of CPU before, 657 s after. A file that does not compile
# together with its neighbours (a helper of the same name in another file) sets
# SKIP_UNITY_BUILD_INCLUSION. A precompiled header was measured too and left out: with debug
# information GCC's precompiled <windows.h> and GoogleTest is 140 MB, and a test file compiled with
# it took more CPU than without (34 s against 28 s).
# In a batch, a fixture in one file's anonymous namespace is no longer the main file's, and GCC
# warns about every test derived from it (-Wsubobject-linkage); it means nothing for a test program.
function(varnholt_test_compile target)
  target_compile_options(${target} PRIVATE -O0 $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
endfunction()

# varnholt_test(<name> SOURCES ... LIBS ... [DESKTOP] [CASE_BY_CASE <suite>...]
#               [CASES_PER_TEST [n] [suite=n...]] [RESOURCE_LOCK lock]):
# a GoogleTest program whose cases are listed at test time (discovery itself needs Wine) and run
# under the wrapper, one process per suite: the suite's cases one after another
# (cmake/gtest_suites.cmake).
# A start of a test program under Wine costs more than most cases take. CASES_PER_TEST: a suite of
# more cases runs as several processes of at most that many, for the named suites (suite=n) or all
# (n): for suites of slow cases, so that no one test needs more than a minute. CASE_BY_CASE: one
# process per case for the named suites, whose cases leave behind what the next case must not meet
# (programs they start that may outlive them, the product's registry keys, a process-wide state);
# on a desktop, the wrapper ends what an earlier test left running before the next one starts.
# Tests that share something outside their own process name a lock, and CTest runs them one at a
# time. DESKTOP: the cases open windows, take the activation and the pointer, or use the product's
# registry keys, mutex and install folder; each test runs on a desktop of its own
# (varnholt_desktop_tests).
function(varnholt_test name)
  cmake_parse_arguments(T "DESKTOP" "RESOURCE_LOCK"
                        "SOURCES;LIBS;LABELS;CASES_PER_TEST;CASE_BY_CASE" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(NOT TARGET varnholt_test_main)
    add_library(varnholt_test_main STATIC "${PROJECT_SOURCE_DIR}/tests/test_main.cpp")
    target_link_libraries(varnholt_test_main PUBLIC GTest::gtest GTest::gmock)
    varnholt_warnings(varnholt_test_main)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock varnholt_test_main)
  varnholt_warnings(${name})
  varnholt_test_compile(${name})
  # Wine maps a program whose sections sit on page boundaries and reads any other one in whole at
  # every start: with its debug information a test program is tens of megabytes, and CTest starts
  # it once per case (measured: 0.25 s instead of 0.7-1 s a start).
  target_link_options(${name} PRIVATE -Wl,--file-alignment,4096)
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${VARNHOLT_EMULATOR}")
  set(properties)
  if(T_LABELS)
    list(APPEND properties LABELS "${T_LABELS}")
  endif()
  if(T_RESOURCE_LOCK STREQUAL "varnholt_desktop")
    message(FATAL_ERROR "${name}: the desktop is no longer a lock; say DESKTOP instead")
  elseif(T_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  if(T_DESKTOP)
    list(APPEND properties ${VARNHOLT_DESKTOP_PROPERTIES})
  else()
    list(APPEND properties ENVIRONMENT VARNHOLT_CASE=plain)
  endif()
  # As gtest_discover_tests(DISCOVERY_MODE PRE_TEST) does: the list of tests is made again when the
  # program or this file is newer than it.
  set(tests_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites_include.cmake")
  set(args "")
  foreach(property IN LISTS properties)
    string(APPEND args " [==[${property}]==]")
  endforeach()
  file(GENERATE OUTPUT "${include_file}" CONTENT
"if(EXISTS \"$<TARGET_FILE:${name}>\")
  if(NOT EXISTS \"${tests_file}\" OR
     NOT \"${tests_file}\" IS_NEWER_THAN \"$<TARGET_FILE:${name}>\" OR
     NOT \"${tests_file}\" IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\" OR
     NOT \"${tests_file}\" IS_NEWER_THAN \"${PROJECT_SOURCE_DIR}/cmake/gtest_suites.cmake\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/gtest_suites.cmake\")
    varnholt_gtest_suites(PROGRAM \"$<TARGET_FILE:${name}>\" EMULATOR \"${VARNHOLT_EMULATOR}\"
      DIRECTORY \"${CMAKE_CURRENT_BINARY_DIR}\" CTEST_FILE \"${tests_file}\" CASE_TIMEOUT 300
      CASES_PER_TEST \"${T_CASES_PER_TEST}\" CASE_BY_CASE \"${T_CASE_BY_CASE}\" PROPERTIES${args})
  endif()
  include(\"${tests_file}\")
else()
  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# The test properties of a case that needs a desktop: an X display and a Wine prefix of its own,
# which CTest hands out from the list of desktops scripts/test-desktops.sh writes (scripts/test.sh
# hands CTest that list). wine-run.sh reads the desktop's display and prefix; without the list such
# cases take the one display one at a time under a lock it holds.
set(VARNHOLT_DESKTOP_PROPERTIES RESOURCE_GROUPS desktops:1 ENVIRONMENT VARNHOLT_CASE=desktop)

# varnholt_desktop_tests(<test>...): tests added with add_test that need a desktop.
function(varnholt_desktop_tests)
  set_tests_properties(${ARGN} PROPERTIES ${VARNHOLT_DESKTOP_PROPERTIES})
endfunction()
