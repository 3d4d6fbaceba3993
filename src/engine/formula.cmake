add_library(cleavora_formula STATIC ${CMAKE_CURRENT_LIST_DIR}/formula.cpp)
target_include_directories(cleavora_formula PUBLIC ${PROJECT_SOURCE_DIR}/src)
