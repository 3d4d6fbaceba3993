# The legacy workbook reader under libFuzzer.
add_executable(xls_fuzz ${CMAKE_CURRENT_LIST_DIR}/xls_fuzz.cpp)
target_link_libraries(xls_fuzz PRIVATE cleavora_engine)
target_compile_options(xls_fuzz PRIVATE -fsanitize=fuzzer)
target_link_options(xls_fuzz PRIVATE -fsanitize=fuzzer)
