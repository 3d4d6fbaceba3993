add_executable(engine_core_test
  ${CMAKE_CURRENT_LIST_DIR}/engine_core_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine_hostile_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine_fidelity_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine_extras_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine_comments_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine_halves_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine_extensions_test.cpp)
target_link_libraries(engine_core_test PRIVATE cleavora_engine PkgConfig::LIBZIP GTest::gtest_main)
target_compile_definitions(engine_core_test PRIVATE
  ENGINE_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/fixtures")
gtest_discover_tests(engine_core_test DISCOVERY_MODE PRE_TEST)
