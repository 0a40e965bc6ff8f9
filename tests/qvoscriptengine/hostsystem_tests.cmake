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

# Lua_HttpPost is tested against the base library's loopback server (127.0.0.1 only).
target_sources(qvoscriptengine_tests PRIVATE "${PROJECT_SOURCE_DIR}/tests/kzbase/loopback_http_server.cpp")
target_include_directories(qvoscriptengine_tests PRIVATE "${PROJECT_SOURCE_DIR}/tests/kzbase")
target_link_libraries(qvoscriptengine_tests PRIVATE ws2_32)
