# The libraries are layered: the base library (kzpublic/) under the script engine and the process
# utilities (utility/) and the UI framework (skinui/), and the installer (qvoinstaller/) on top.
# Inside them the layers go on: the process utilities (utility/base/) under the script engine
# (utility/qvoscriptengine/), and the framework's core (skinui/core/) under its render engine
# (skinui/render/) under its controls (skinui/control/). This check fails on every include in a
# lower library of a header of a higher one, whether the path names the higher folder (with either
# slash: "../render/x.h", "..\render\x.h", "skinui/control/x.h") or only the header's file name,
# which would compile as soon as an include directory reached the higher folder.
# Input: ROOT (the source tree).
set(rules
  "kzpublic|qvoinstaller|utility|skinui"
  "utility|qvoinstaller|skinui"
  "utility/base|utility/qvoscriptengine"
  "skinui|qvoinstaller|utility"
  "skinui/core|skinui/render|skinui/control"
  "skinui/render|skinui/control")
set(faults "")
foreach(rule IN LISTS rules)
  string(REPLACE "|" ";" parts "${rule}")
  list(POP_FRONT parts folder)
  # Per higher folder: the last component a path names it by, and the file names of its headers.
  set(higher "")
  foreach(upper IN LISTS parts)
    get_filename_component(component "${upper}" NAME)
    file(GLOB_RECURSE headers "${ROOT}/${upper}/*.h")
    set(names "")
    foreach(header IN LISTS headers)
      get_filename_component(name "${header}" NAME)
      string(TOLOWER "${name}" name)
      list(APPEND names "${name}")
    endforeach()
    string(REPLACE ";" "|" names "${names}")
    list(APPEND higher "${component}:${names}")
  endforeach()
  file(GLOB_RECURSE sources "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.cpp" "${ROOT}/${folder}/*.c")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line IN LISTS includes)
      if(NOT line MATCHES "[\"<]([^\">]+)[\">]")
        continue()
      endif()
      # Windows reads "..\Render\x.h" as "../render/x.h".
      string(REPLACE "\\" "/" path "${CMAKE_MATCH_1}")
      string(TOLOWER "${path}" path)
      get_filename_component(name "${path}" NAME)
      foreach(entry IN LISTS higher)
        string(REPLACE ":" ";" entry "${entry}")
        list(POP_FRONT entry component)
        string(REPLACE "|" ";" names "${entry}")
        list(FIND names "${name}" named)
        if(path MATCHES "(^|/)${component}/" OR NOT named EQUAL -1)
          file(RELATIVE_PATH shown "${ROOT}" "${source}")
          list(APPEND faults "${shown}: ${line}")
          break()
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()
if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "includes from a higher layer:\n  ${text}")
endif()
message(STATUS "no upward include")
