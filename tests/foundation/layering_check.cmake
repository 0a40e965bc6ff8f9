# The libraries are layered: the base library (kzpublic/) under the script engine and the process
# utilities (utility/) and the UI framework (skinui/), and the installer (qvoinstaller/) on top.
# A library's include directories only reach its own folder and those of the libraries it links, so
# an upward include can only come in through a path that names another folder ("../../qvoinstaller/
# x.h"); this check fails on every such include in a lower library. Input: ROOT (the source tree).
set(rules
  "kzpublic|qvoinstaller/|utility/|skinui/"
  "utility|qvoinstaller/|skinui/"
  "skinui|qvoinstaller/|utility/")
set(faults "")
foreach(rule IN LISTS rules)
  string(REPLACE "|" ";" parts "${rule}")
  list(POP_FRONT parts folder)
  file(GLOB_RECURSE sources "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.cpp" "${ROOT}/${folder}/*.c")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line IN LISTS includes)
      foreach(upper IN LISTS parts)
        string(FIND "${line}" "${upper}" at)
        if(NOT at EQUAL -1)
          file(RELATIVE_PATH shown "${ROOT}" "${source}")
          list(APPEND faults "${shown}: ${line}")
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
