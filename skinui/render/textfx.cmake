# Text effects: the blurred text-shadow renderer with its cache, outline text and its strategies,
# and the GDI string paths they build on.
target_sources(skinui_render PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/textfx_gdipath.cpp ${CMAKE_CURRENT_LIST_DIR}/textfx_gdipath.h
  ${CMAKE_CURRENT_LIST_DIR}/textfx_strategy.cpp ${CMAKE_CURRENT_LIST_DIR}/textfx_strategy.h
  ${CMAKE_CURRENT_LIST_DIR}/textfx_outlinetext.cpp ${CMAKE_CURRENT_LIST_DIR}/textfx_outlinetext.h
  ${CMAKE_CURRENT_LIST_DIR}/textshadow.cpp ${CMAKE_CURRENT_LIST_DIR}/textshadow.h
)
target_link_libraries(skinui_render PUBLIC gdiplus gdi32 msimg32)
