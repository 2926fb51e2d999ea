# Activation part of the COM runtime: CoCreateInstance and friends through
# HKEY_CLASSES_ROOT, the registrar, the object kit headers for servers
# (winplat/objectkit.h, classfactory.h, module.h), the regsvr tool, the test
# fixture servers and their tests.
target_sources(winplat_com PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/activation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/activation_libraries.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/registrar.cpp)
target_link_libraries(winplat_com PRIVATE winplat_registry winplat_text ${CMAKE_DL_LIBS})

# winplat_com_server_exports(target [EXTRA name...]): a COM server library
# exports the four server entry points (and the EXTRA names) and nothing else,
# not even the template instantiations of the standard library that
# -fvisibility=hidden leaves visible.
function(winplat_com_server_exports target)
  cmake_parse_arguments(S "" "" "EXTRA" ${ARGN})
  set(names DllGetClassObject DllCanUnloadNow DllRegisterServer DllUnregisterServer ${S_EXTRA})
  list(JOIN names "; " global)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.exports.map)
  file(WRITE ${script} "{\n  global: ${global};\n  local: *;\n};\n")
  target_link_options(${target} PRIVATE "LINKER:--version-script=${script}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
endfunction()

add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/regsvr ${CMAKE_CURRENT_BINARY_DIR}/regsvr)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/tests/fixture ${CMAKE_CURRENT_BINARY_DIR}/tests/fixture)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/tests/activation ${CMAKE_CURRENT_BINARY_DIR}/tests/activation)
