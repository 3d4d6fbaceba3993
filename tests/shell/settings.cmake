add_executable(settings_test ${CMAKE_CURRENT_LIST_DIR}/settings_test.cpp
               ${CMAKE_CURRENT_LIST_DIR}/../support/as_unprivileged_user.h)
target_link_libraries(settings_test PRIVATE cleavora_settings GTest::gtest_main)
gtest_discover_tests(settings_test DISCOVERY_MODE PRE_TEST)
