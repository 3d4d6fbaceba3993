add_executable(formula_test ${CMAKE_CURRENT_LIST_DIR}/formula_test.cpp)
target_link_libraries(formula_test PRIVATE cleavora_formula GTest::gtest_main)
target_compile_definitions(formula_test PRIVATE
  CLEAVORA_FORMULA_FIXTURE="${CMAKE_CURRENT_LIST_DIR}/fixtures/formula_openpyxl.tsv")
gtest_discover_tests(formula_test DISCOVERY_MODE PRE_TEST)
