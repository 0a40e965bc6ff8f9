# The call bridge's console check and the library it calls. Built on both triplets: the x86_64 tree
# runs the check as a CTest case, the i686 tree (which has no GoogleTest) builds it for the one
# emulated 32-bit run of scripts/test.sh, the only run of the 32-bit thunk.
add_library(qvotestexports SHARED "${CMAKE_CURRENT_LIST_DIR}/testexports.c")
set_target_properties(qvotestexports PROPERTIES PREFIX "")
if(VARNHOLT_TRIPLET MATCHES "^i686")
  target_link_options(qvotestexports PRIVATE -Wl,--kill-at)
endif()

add_executable(qvoscript_bridge_smoke "${CMAKE_CURRENT_LIST_DIR}/bridge_smoke.cpp")
target_link_libraries(qvoscript_bridge_smoke PRIVATE qvoscriptengine)
varnholt_warnings(qvoscript_bridge_smoke)
add_dependencies(qvoscript_bridge_smoke qvotestexports)
