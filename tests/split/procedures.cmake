# Output naming, prompts, the process check and the four split procedures.
if(TARGET cleavora_engine)
  add_executable(split_procedures_test session_test.cpp procedures_test.cpp run_test.cpp)
  target_include_directories(split_procedures_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(split_procedures_test PRIVATE
    CLEAVORA_SPLIT_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/data")
  target_link_libraries(split_procedures_test PRIVATE cleavora_split GTest::gtest_main)
  gtest_discover_tests(split_procedures_test DISCOVERY_MODE PRE_TEST)
endif()
