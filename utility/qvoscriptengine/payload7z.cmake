# The payload extraction core (7z decoding onto disk, payload resource loading) and the rollback
# that every file write of an installation run joins. Kept as its own
# library so the script host and its tests link it without the rest of the script engine.
add_library(payload7z STATIC
  "${CMAKE_CURRENT_LIST_DIR}/un7z.cpp" "${CMAKE_CURRENT_LIST_DIR}/un7z.h"
  "${CMAKE_CURRENT_LIST_DIR}/rollback.cpp" "${CMAKE_CURRENT_LIST_DIR}/rollback.h"
  "${CMAKE_CURRENT_LIST_DIR}/rollback_internal.h"
  "${CMAKE_CURRENT_LIST_DIR}/runjournal.cpp" "${CMAKE_CURRENT_LIST_DIR}/runjournal.h"
  "${CMAKE_CURRENT_LIST_DIR}/heldrunfolder.cpp" "${CMAKE_CURRENT_LIST_DIR}/heldrunfolder.h"
  "${CMAKE_CURRENT_LIST_DIR}/changenotes.cpp" "${CMAKE_CURRENT_LIST_DIR}/changenotes.h"
  "${CMAKE_CURRENT_LIST_DIR}/extractionplan.cpp" "${CMAKE_CURRENT_LIST_DIR}/extractionplan.h"
  "${CMAKE_CURRENT_LIST_DIR}/journalundo.cpp" "${CMAKE_CURRENT_LIST_DIR}/journalundo.h"
  "${CMAKE_CURRENT_LIST_DIR}/journalformat.cpp" "${CMAKE_CURRENT_LIST_DIR}/journalformat.h"
  "${CMAKE_CURRENT_LIST_DIR}/journalplace.cpp" "${CMAKE_CURRENT_LIST_DIR}/journalplace.h"
  "${CMAKE_CURRENT_LIST_DIR}/runtemporaries.cpp" "${CMAKE_CURRENT_LIST_DIR}/runtemporaries.h")
target_include_directories(payload7z PUBLIC "${CMAKE_CURRENT_LIST_DIR}")
target_link_libraries(payload7z PUBLIC kzbase utility_base deps::lzma)
varnholt_warnings(payload7z)

# Throughput and memory bench of the extraction (run by bench/payload-bench.sh, not by CTest).
if(EXISTS "${PROJECT_SOURCE_DIR}/bench/extract_bench.cpp")
  add_executable(extract_bench "${PROJECT_SOURCE_DIR}/bench/extract_bench.cpp")
  target_link_libraries(extract_bench PRIVATE payload7z)
  target_link_options(extract_bench PRIVATE -municode)
  varnholt_warnings(extract_bench)
  # Linked as the installer is, so that the loader maps its image as it maps the installer's.
  varnholt_shipped_program(extract_bench)
  set_target_properties(extract_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endif()

# What a killed run's journal costs the next run (by hand, not by CTest).
if(EXISTS "${PROJECT_SOURCE_DIR}/bench/journal_bench.cpp")
  add_executable(journal_bench "${PROJECT_SOURCE_DIR}/bench/journal_bench.cpp")
  target_link_libraries(journal_bench PRIVATE payload7z psapi)
  target_link_options(journal_bench PRIVATE -municode)
  varnholt_warnings(journal_bench)
  set_target_properties(journal_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endif()
