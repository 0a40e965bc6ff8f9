# The layering check run on small trees, each with one include: it must refuse every way a lower
# library can reach a higher one's header, and let through what only looks like one. Inputs: CHECK
# (the check's script), WORK (a scratch folder).
# Case: name | file that includes | the include's path | pass or fail.
set(cases
  "core_to_render_backslash|skinui/core/a.cpp|..\\render\\renderkit.h|fail"
  "core_to_control_slash|skinui/core/a.h|../control/button.h|fail"
  "core_to_render_by_name|skinui/core/a.cpp|renderkit.h|fail"
  "core_to_render_capitals|skinui/core/a.cpp|..\\Render\\RenderKit.h|fail"
  "render_to_control_full|skinui/render/a.cpp|skinui/control/button.h|fail"
  "render_to_control_by_name|skinui/render/a.cpp|button.h|fail"
  "base_to_engine_backslash|utility/base/a.cpp|..\\qvoscriptengine\\hostapi.h|fail"
  "base_to_engine_by_name|utility/base/a.cpp|hostapi.h|fail"
  "kzpublic_to_installer|kzpublic/kzbase/a.cpp|../../qvoinstaller/startup.h|fail"
  "control_to_core|skinui/control/a.cpp|uicontrol.h|pass"
  "engine_to_base|utility/qvoscriptengine/a.cpp|../base/qvoprocesstoolhelp.h|pass"
  "core_to_similar_name|skinui/core/a.cpp|prerender/textrender.h|pass")
set(tree
  skinui/core/uicontrol.h skinui/render/renderkit.h skinui/control/button.h
  utility/base/qvoprocesstoolhelp.h utility/qvoscriptengine/hostapi.h qvoinstaller/startup.h)
set(wrong "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 name)
  list(GET case 1 file)
  list(GET case 2 include)
  list(GET case 3 expected)
  set(root "${WORK}/${name}")
  file(REMOVE_RECURSE "${root}")
  foreach(header IN LISTS tree)
    file(WRITE "${root}/${header}" "#pragma once\n")
  endforeach()
  file(WRITE "${root}/${file}" "#include <windows.h>\n#include \"${include}\"\n")
  execute_process(COMMAND "${CMAKE_COMMAND}" -DROOT=${root} -P "${CHECK}" RESULT_VARIABLE status
                  OUTPUT_QUIET ERROR_QUIET)
  if(status EQUAL 0)
    set(outcome pass)
  else()
    set(outcome fail)
  endif()
  if(NOT outcome STREQUAL expected)
    list(APPEND wrong "${name}: the check said ${outcome}, expected ${expected}")
  endif()
endforeach()
if(wrong)
  list(JOIN wrong "\n  " text)
  message(FATAL_ERROR "the layering check judged wrongly:\n  ${text}")
endif()
message(STATUS "the layering check judged every case right")
