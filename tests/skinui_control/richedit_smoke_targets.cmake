# The rich edit's window check, built on both triplets: the x86_64 tree runs it as a CTest case,
# the i686 tree (which has no GoogleTest) builds it for an emulated 32-bit run under wine32, where
# the text services' member calling convention matters.
add_executable(skinui_richedit_smoke "${CMAKE_CURRENT_LIST_DIR}/richedit_smoke.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/../skinui_core/uitesthelpers.cpp")
target_include_directories(skinui_richedit_smoke PRIVATE "${CMAKE_CURRENT_LIST_DIR}/../skinui_core")
target_link_libraries(skinui_richedit_smoke PRIVATE skinui_control)
varnholt_warnings(skinui_richedit_smoke)
