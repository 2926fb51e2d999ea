# OLE Automation part of the COM runtime: BSTR, SAFEARRAY, VARIANT, GUID text
# and the task allocator, plus the header-only owners (ComPtr, BStr, ...).
target_sources(winplat_com PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/bstr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/safearray.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/variant.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/guid.cpp)

winplat_add_test(oleauto_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/oleauto/bstr_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/oleauto/safearray_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/oleauto/variant_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/oleauto/guid_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/oleauto/comptr_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/oleauto/comutil_test.cpp
  LIBS winplat_com)
