# Tests of the registry, registration and file host functions, added to the engine's test program.
# Included from this folder's CMakeLists.txt after qvoscriptengine_tests is defined.

# A stand-in COM server, loaded in-process and by regsvr32 from the test program's folder.
add_library(qvoregtestserver SHARED regtestserver.c)
set_target_properties(qvoregtestserver PROPERTIES PREFIX "")
if(VARNHOLT_TRIPLET MATCHES "^i686")
  target_link_options(qvoregtestserver PRIVATE -Wl,--kill-at)
endif()

target_sources(qvoscriptengine_tests PRIVATE
  "${CMAKE_CURRENT_LIST_DIR}/hostregistry_test.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/hostfiles_test.cpp")
target_link_libraries(qvoscriptengine_tests PRIVATE ole32 uuid shlwapi)
add_dependencies(qvoscriptengine_tests qvoregtestserver)
