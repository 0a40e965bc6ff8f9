# Imported targets for the third-party libraries that scripts/bootstrap-deps.sh built into
# ${VARNHOLT_DEPS_PREFIX}. Every target is static; nothing here looks at the host's /usr/include.
set(_p "${VARNHOLT_DEPS_PREFIX}")
if(NOT EXISTS "${_p}/lib/liblua5.2.a")
  message(FATAL_ERROR "Dependencies missing in ${_p}: run scripts/bootstrap-deps.sh first")
endif()

function(_varnholt_import name lib)
  add_library(${name} STATIC IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES IMPORTED_LOCATION "${lib}")
  # SYSTEM includes keep their warnings out of our -Wall -Wextra output.
  set_property(TARGET ${name} PROPERTY INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${ARGN})
  set_property(TARGET ${name} PROPERTY INTERFACE_INCLUDE_DIRECTORIES ${ARGN})
endfunction()

_varnholt_import(deps::zlib "/usr/${VARNHOLT_TRIPLET}/lib/libz.a" "/usr/${VARNHOLT_TRIPLET}/include")
_varnholt_import(deps::lua "${_p}/lib/liblua5.2.a" "${_p}/include/lua5.2")
_varnholt_import(deps::lzma "${_p}/lib/liblzma7z.a" "${_p}/include/lzma")

_varnholt_import(deps::curl "${_p}/lib/libcurl.a" "${_p}/include")
set_property(TARGET deps::curl PROPERTY INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)
set_property(TARGET deps::curl PROPERTY INTERFACE_LINK_LIBRARIES
  deps::zlib ws2_32 wldap32 crypt32 advapi32 secur32 bcrypt normaliz)

_varnholt_import(deps::webp "${_p}/lib/libwebp.a" "${_p}/include")
add_library(deps::webpdemux STATIC IMPORTED GLOBAL)
set_target_properties(deps::webpdemux PROPERTIES IMPORTED_LOCATION "${_p}/lib/libwebpdemux.a")
if(EXISTS "${_p}/lib/libsharpyuv.a")
  set(_sharpyuv "${_p}/lib/libsharpyuv.a")
endif()
set_property(TARGET deps::webpdemux PROPERTY INTERFACE_LINK_LIBRARIES deps::webp ${_sharpyuv})

# Header-only: spdlog and fmt (Debian's spdlog is configured for an external fmt), stb, nanosvg.
add_library(deps::spdlog INTERFACE IMPORTED GLOBAL)
set_property(TARGET deps::spdlog PROPERTY INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${_p}/include")
set_property(TARGET deps::spdlog PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${_p}/include")
set_property(TARGET deps::spdlog PROPERTY INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY SPDLOG_FMT_EXTERNAL)

add_library(deps::stb INTERFACE IMPORTED GLOBAL)
set_property(TARGET deps::stb PROPERTY INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${_p}/include/stb")
set_property(TARGET deps::stb PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${_p}/include/stb")

add_library(deps::nanosvg INTERFACE IMPORTED GLOBAL)
set_property(TARGET deps::nanosvg PROPERTY INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${_p}/include/nanosvg")
set_property(TARGET deps::nanosvg PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${_p}/include/nanosvg")

# The chunk compiler matching this triplet's sizeof(size_t).
if(VARNHOLT_TRIPLET MATCHES "^i686")
  set(VARNHOLT_LUAC "${VARNHOLT_DEPS}/host/bin/luac32" CACHE INTERNAL "")
else()
  set(VARNHOLT_LUAC "${VARNHOLT_DEPS}/host/bin/luac64" CACHE INTERNAL "")
endif()

# varnholt_compile_lua(<out-var> <source.lua>...): compiles each source to <name>.luac in the build
# folder (stripped) and returns the outputs' paths.
function(varnholt_compile_lua out_var)
  set(outs)
  foreach(src ${ARGN})
    get_filename_component(abs "${src}" ABSOLUTE)
    get_filename_component(name "${src}" NAME_WE)
    set(out "${CMAKE_CURRENT_BINARY_DIR}/${name}.luac")
    add_custom_command(OUTPUT "${out}" COMMAND "${VARNHOLT_LUAC}" -s -o "${out}" "${abs}"
                       DEPENDS "${abs}" COMMENT "Compiling Lua chunk ${name}.luac" VERBATIM)
    list(APPEND outs "${out}")
  endforeach()
  set(${out_var} ${outs} PARENT_SCOPE)
endfunction()
