# The payload extraction core (7z decoding onto disk, payload resource loading). Kept as its own
# library so the script host and its tests link it without the rest of the script engine.
add_library(payload7z STATIC
  "${CMAKE_CURRENT_LIST_DIR}/un7z.cpp" "${CMAKE_CURRENT_LIST_DIR}/un7z.h")
target_include_directories(payload7z PUBLIC "${CMAKE_CURRENT_LIST_DIR}")
target_link_libraries(payload7z PUBLIC kzbase deps::lzma)
varnholt_warnings(payload7z)
