# The workbook session, output naming, the run and the four split procedures.
add_library(cleavora_split STATIC session.cpp procedures.cpp run.cpp)
target_include_directories(cleavora_split PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(cleavora_split PUBLIC cleavora_engine cleavora_paths cleavora_trap)
