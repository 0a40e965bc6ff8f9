# Delay-loaded imports for the product. The Windows loader resolves a program's static imports
# before any of its code runs, looking in the program's own folder first for every DLL that is not a
# KnownDLL; an installer runs from a downloads folder where anyone may have dropped such a DLL. So
# the product imports those DLLs through delay-import libraries instead: each is loaded on the first
# call, after start-up has restricted the DLL search to the system folder.
#
# varnholt_delay_load(target lib...) builds lib<name>.a delay-import libraries from the toolchain's
# own import libraries (every function they export) into a folder searched before the toolchain's,
# so "-l<name>" from any dependency resolves to the delayed form for this target only.
function(varnholt_delay_load target)
  find_program(VARNHOLT_DLLTOOL ${VARNHOLT_TRIPLET}-dlltool REQUIRED)
  find_program(VARNHOLT_NM ${VARNHOLT_TRIPLET}-nm REQUIRED)
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_delayload")
  set(outputs "")
  foreach(lib IN LISTS ARGN)
    set(out "${dir}/lib${lib}.a")
    set(implib "/usr/${VARNHOLT_TRIPLET}/lib/lib${lib}.a")
    add_custom_command(OUTPUT "${out}"
      COMMAND "${CMAKE_COMMAND}" -DNM=${VARNHOLT_NM} -DDLLTOOL=${VARNHOLT_DLLTOOL}
              -DIMPLIB=${implib} -DDLL=${lib}.dll -DOUT=${out}
              -P "${CMAKE_SOURCE_DIR}/cmake/delayload_lib.cmake"
      DEPENDS "${implib}" "${CMAKE_SOURCE_DIR}/cmake/delayload_lib.cmake"
      COMMENT "Delay-import library for ${lib}.dll" VERBATIM)
    list(APPEND outputs "${out}")
  endforeach()
  add_custom_target(${target}_delayload DEPENDS ${outputs})
  add_dependencies(${target} ${target}_delayload)
  target_link_directories(${target} BEFORE PRIVATE "${dir}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${outputs})
endfunction()
