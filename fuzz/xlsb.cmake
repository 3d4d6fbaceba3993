# The binary workbook reader under libFuzzer.
add_executable(xlsb_fuzz ${CMAKE_CURRENT_LIST_DIR}/xlsb_fuzz.cpp)
target_link_libraries(xlsb_fuzz PRIVATE cleavora_engine)
target_compile_options(xlsb_fuzz PRIVATE -fsanitize=fuzzer)
target_link_options(xlsb_fuzz PRIVATE -fsanitize=fuzzer)
