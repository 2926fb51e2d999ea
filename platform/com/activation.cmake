# Activation part of the COM runtime: CoCreateInstance and friends through
# HKEY_CLASSES_ROOT, the registrar, the object kit headers for servers
# (winplat/objectkit.h, classfactory.h, module.h), the regsvr tool, the test
# fixture servers and their tests.
target_sources(winplat_com PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/activation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/activation_libraries.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/registrar.cpp)
target_link_libraries(winplat_com PRIVATE winplat_registry winplat_text ${CMAKE_DL_LIBS})

# winplat_com_server_exports(target [EXTRA name...]), for the server libraries.
include(${CMAKE_CURRENT_LIST_DIR}/server_exports.cmake)

add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/regsvr ${CMAKE_CURRENT_BINARY_DIR}/regsvr)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/tests/fixture ${CMAKE_CURRENT_BINARY_DIR}/tests/fixture)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/tests/activation ${CMAKE_CURRENT_BINARY_DIR}/tests/activation)

# A second cmake run over a small project leaves its export map untouched.
add_test(NAME ComServerExports.MapIsRewrittenOnlyWhenItChanges
         COMMAND ${CMAKE_COMMAND} -DSERVER_EXPORTS_CMAKE=${CMAKE_CURRENT_LIST_DIR}/server_exports.cmake
                 -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/tests/export_map -DGENERATOR=${CMAKE_GENERATOR}
                 -P ${CMAKE_CURRENT_LIST_DIR}/tests/export_map_test.cmake)
