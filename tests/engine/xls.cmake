# Legacy workbooks: reading and writing .xls, checked against hand-made BIFF
# files and python3-xlrd / python3-xlwt.
add_executable(xls_test
  ${CMAKE_CURRENT_LIST_DIR}/xls_read_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xls_formula_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xls_write_test.cpp)
target_link_libraries(xls_test PRIVATE cleavora_engine PkgConfig::LIBZIP GTest::gtest_main)
target_compile_definitions(xls_test PRIVATE ENGINE_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/fixtures")
gtest_discover_tests(xls_test DISCOVERY_MODE PRE_TEST)
