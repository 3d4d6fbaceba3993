# Binary workbooks (.xlsb): the record layer and the part readers, inside
# cleavora_engine; the package layer is the xlsx reader's.
target_sources(cleavora_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/formula_bin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/read_xlsb.cpp
  ${CMAKE_CURRENT_LIST_DIR}/records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sheet_bin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/styles_bin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/write_xlsb.cpp)
