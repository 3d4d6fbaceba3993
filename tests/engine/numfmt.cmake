add_executable(numfmt_test
  ${CMAKE_CURRENT_LIST_DIR}/numfmt_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/value_entry_test.cpp)
target_link_libraries(numfmt_test PRIVATE cleavora_numfmt GTest::gtest_main)
target_compile_definitions(numfmt_test PRIVATE
  NUMFMT_FIXTURE="${CMAKE_CURRENT_LIST_DIR}/fixtures/numfmt_libreoffice.tsv")
gtest_discover_tests(numfmt_test DISCOVERY_MODE PRE_TEST)
