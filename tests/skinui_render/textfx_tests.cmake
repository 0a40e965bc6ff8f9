varnholt_test(skinui_textfx_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/textfx_testutil.cpp ${CMAKE_CURRENT_LIST_DIR}/textfx_testutil.h
    ${CMAKE_CURRENT_LIST_DIR}/textfx_gdipath_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/textfx_strategy_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/textfx_outlinetext_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/textshadow_test.cpp
  LIBS skinui_render deps::stb)
