varnholt_test(skinui_textfx_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/textfx_testutil.cpp ${CMAKE_CURRENT_LIST_DIR}/textfx_testutil.h
    ${CMAKE_CURRENT_LIST_DIR}/textfx_gdipath_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/textfx_strategy_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/textfx_outlinetext_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/textshadow_test.cpp
  LIBS skinui_render deps::stb)

# A sheet of the effects rendered to a PNG for a person to look at; built with the tests, not run.
add_executable(skinui_textfx_sample ${CMAKE_CURRENT_LIST_DIR}/textfx_sample.cpp
               ${CMAKE_CURRENT_LIST_DIR}/textfx_testutil.cpp ${CMAKE_CURRENT_LIST_DIR}/textfx_testutil.h)
target_link_libraries(skinui_textfx_sample PRIVATE skinui_render deps::stb)
varnholt_warnings(skinui_textfx_sample)
