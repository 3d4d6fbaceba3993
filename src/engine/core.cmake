add_library(cleavora_engine STATIC
  ${CMAKE_CURRENT_LIST_DIR}/automation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/comments.cpp
  ${CMAKE_CURRENT_LIST_DIR}/csv.cpp
  ${CMAKE_CURRENT_LIST_DIR}/model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/save_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sheet_extras.cpp
  ${CMAKE_CURRENT_LIST_DIR}/styles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xlsx_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xlsx_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zip_in.cpp)
target_include_directories(cleavora_engine PUBLIC ${PROJECT_SOURCE_DIR}/src)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
target_link_libraries(cleavora_engine
  PUBLIC cleavora_numfmt cleavora_formula
  PRIVATE PkgConfig::LIBZIP EXPAT::EXPAT pugixml::pugixml Threads::Threads ZLIB::ZLIB PkgConfig::LIBDEFLATE)
