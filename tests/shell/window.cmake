# The main window, driven through QtTest with scripted dialogs.
add_executable(form1_test form1_test.cpp scripted_prompts.h)
target_link_libraries(form1_test PRIVATE cleavora_window Qt6::Test)
target_compile_definitions(form1_test PRIVATE CLEAVORA_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
add_test(NAME form1_test COMMAND form1_test)
set_tests_properties(form1_test PROPERTIES
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
