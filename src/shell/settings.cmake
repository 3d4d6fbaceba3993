# The per-user settings store (an INI file kept by QSettings).
add_library(cleavora_settings STATIC settings.cpp settings.h)
target_include_directories(cleavora_settings PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(cleavora_settings PUBLIC Qt6::Core)
