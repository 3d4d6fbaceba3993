add_library(cleavora_numfmt STATIC
  ${CMAKE_CURRENT_LIST_DIR}/numfmt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/value_entry.cpp)
target_include_directories(cleavora_numfmt PUBLIC ${PROJECT_SOURCE_DIR}/src)
