# winplat_com_server_exports(target [EXTRA name...]): a COM server library
# exports the four server entry points (and the EXTRA names) and nothing else,
# not even the template instantiations of the standard library that
# -fvisibility=hidden leaves visible.
function(winplat_com_server_exports target)
  cmake_parse_arguments(S "" "" "EXTRA" ${ARGN})
  set(names DllGetClassObject DllCanUnloadNow DllRegisterServer DllUnregisterServer ${S_EXTRA})
  list(JOIN names "; " global)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.exports.map)
  # Written only when the text changes: the map is a link dependency, so a
  # new time stamp at every cmake run would relink every server.
  file(CONFIGURE OUTPUT ${script} CONTENT "{\n  global: ${global};\n  local: *;\n};\n" @ONLY)
  target_link_options(${target} PRIVATE "LINKER:--version-script=${script}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
endfunction()
