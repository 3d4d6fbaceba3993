# Legacy workbooks (.xls): the compound-file container through libgsf, the
# BIFF record layer and its readers, all inside cleavora_engine.
pkg_check_modules(LIBGSF REQUIRED IMPORTED_TARGET libgsf-1)
target_sources(cleavora_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/biff.cpp
  ${CMAKE_CURRENT_LIST_DIR}/formats_out.cpp
  ${CMAKE_CURRENT_LIST_DIR}/formula_encode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/formula_tokens.cpp
  ${CMAKE_CURRENT_LIST_DIR}/globals.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ole.cpp
  ${CMAKE_CURRENT_LIST_DIR}/read_xls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sheet_cells.cpp
  ${CMAKE_CURRENT_LIST_DIR}/write_xls.cpp)
target_link_libraries(cleavora_engine PRIVATE PkgConfig::LIBGSF pugixml::pugixml cleavora_formula)
