# Tests of the system host functions: added to the engine's test program, with a dummy program of
# their own that they start, find and end, and resources that they extract.
file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/hostscript.txt" "-- extracted script\nreturn 42\n")
file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/hostpayload.bin" "Z7 payload bytes")
# Their resources (HOSTSCRIPT, 301, HOSTPAYLOAD) stand in resources.rc.in: a program links the
# resources of one resource script only.

add_executable(hostdummy "${CMAKE_CURRENT_LIST_DIR}/hostdummy.cpp")
target_link_options(hostdummy PRIVATE -municode)
target_link_libraries(hostdummy PRIVATE advapi32 user32)
varnholt_warnings(hostdummy)

target_sources(qvoscriptengine_tests PRIVATE
  "${CMAKE_CURRENT_LIST_DIR}/hostsystem_testutil.h"
  "${CMAKE_CURRENT_LIST_DIR}/hostprograms_test.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/hostprocesses_test.cpp")
add_dependencies(qvoscriptengine_tests hostdummy)
