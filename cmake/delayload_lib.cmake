# Script step of varnholt_delay_load: the function names of one import library become a module
# definition, and dlltool makes its delay-import form. Inputs: NM, DLLTOOL, IMPLIB, DLL, OUT.
execute_process(COMMAND "${NM}" -g --defined-only "${IMPLIB}" OUTPUT_VARIABLE symbols
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${IMPLIB}")
endif()
# "__imp_Name" (x86_64) or "__imp__Name@N" (i686): the import slot of each function.
string(REGEX MATCHALL "__imp__?[A-Za-z0-9_@?$]+" slots "${symbols}")
set(names "")
foreach(slot IN LISTS slots)
  if(DLLTOOL MATCHES "i686")
    # i686 names carry a leading underscore (dlltool adds it back) and stdcall ones an @N suffix.
    if(slot MATCHES "^__imp__(.+)$")
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
  elseif(slot MATCHES "^__imp_(.+)$")
    list(APPEND names "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(REMOVE_DUPLICATES names)
list(LENGTH names count)
if(count EQUAL 0)
  message(FATAL_ERROR "no functions found in ${IMPLIB}")
endif()
string(REPLACE ";" "\n" body "${names}")
get_filename_component(dir "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${dir}")
file(WRITE "${OUT}.def" "LIBRARY ${DLL}\nEXPORTS\n${body}\n")
# Run in the output folder with a bare file name: dlltool names the descriptor after it
# ("__DELAY_IMPORT_DESCRIPTOR_libcrypt32_a"), which the start-up binding refers to.
get_filename_component(name "${OUT}" NAME)
execute_process(COMMAND "${DLLTOOL}" -k -d "${name}.def" -D "${DLL}" -y "${name}"
                WORKING_DIRECTORY "${dir}" RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${DLLTOOL} failed for ${DLL}: ${errors}")
endif()
