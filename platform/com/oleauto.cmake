target_sources(winplat_com PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src/placeholder.cpp)
