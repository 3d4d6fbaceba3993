# Binary workbooks: reading .xlsb, checked against hand-made record parts and
# python3-openpyxl reading the xlsx copies.
add_executable(xlsb_test
  ${CMAKE_CURRENT_LIST_DIR}/xlsb_read_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xlsb_formula_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xlsb_write_test.cpp)
target_link_libraries(xlsb_test PRIVATE cleavora_engine PkgConfig::LIBZIP GTest::gtest_main)
target_compile_definitions(xlsb_test PRIVATE ENGINE_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/fixtures")
gtest_discover_tests(xlsb_test DISCOVERY_MODE PRE_TEST)
