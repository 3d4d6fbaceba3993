# Path and file helpers: plain C++, shared with the split procedures.
add_library(cleavora_paths STATIC paths.cpp paths.h)
target_include_directories(cleavora_paths PUBLIC ${PROJECT_SOURCE_DIR}/src)

# Folder walk and wildcard file listing.
add_library(cleavora_fs STATIC folder_scan.cpp folder_scan.h)
target_include_directories(cleavora_fs PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(cleavora_fs PUBLIC cleavora_paths cleavora_trap)

if(CLEAVORA_BUILD_GUI)
  # Desktop folder, folder picker and the add-all-files command.
  add_library(cleavora_fs_qt STATIC
    desktop.cpp desktop.h
    folder_picker.cpp folder_picker.h
    add_all.cpp add_all.h)
  target_include_directories(cleavora_fs_qt PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(cleavora_fs_qt PUBLIC
    Qt6::Core Qt6::Widgets cleavora_fs cleavora_paths cleavora_trap cleavora_settings
    cleavora_shell_core)
endif()
