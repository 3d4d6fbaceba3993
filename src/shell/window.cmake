# The main window and the window program `cleavora`.
#
# Installed layout: the program folder is prefix/bin, as in the build tree.
#   bin/cleavora          the window program
#   bin/cleavora-split    the command-line splitter (installed by src/cli)
#   bin/Samples/          the sample workbooks (installed by samples/)
#   bin/drag.ico          the list's drag pointer
#   bin/HAND-M.CUR, bin/x/o.cjs   optional, put there by whoever wants them
#   share/applications/cleavora.desktop
#   share/icons/hicolor/{256x256,scalable}/apps/cleavora.{png,svg}

add_library(cleavora_window STATIC
  form1.cpp form1.h
  qt_prompts.cpp qt_prompts.h
  cursor_file.cpp cursor_file.h)
target_include_directories(cleavora_window PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(cleavora_window PUBLIC
  Qt6::Widgets cleavora_filelist cleavora_fs_qt cleavora_split cleavora_settings
  cleavora_shell_core cleavora_paths cleavora_trap cleavora_engine)
qt_add_resources(cleavora_window cleavora_icon
  PREFIX /cleavora
  BASE ${PROJECT_SOURCE_DIR}/resources
  FILES ${PROJECT_SOURCE_DIR}/resources/cleavora.png)

add_executable(cleavora main.cpp)
target_link_libraries(cleavora PRIVATE cleavora_window)

# The drag pointer lives beside the program.
if(EXISTS ${PROJECT_SOURCE_DIR}/resources/drag.ico)
  configure_file(${PROJECT_SOURCE_DIR}/resources/drag.ico ${CMAKE_BINARY_DIR}/bin/drag.ico COPYONLY)
endif()

install(TARGETS cleavora RUNTIME DESTINATION bin)
install(FILES ${CMAKE_BINARY_DIR}/bin/drag.ico DESTINATION bin OPTIONAL)
install(FILES ${PROJECT_SOURCE_DIR}/resources/cleavora.desktop DESTINATION share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/cleavora.png
  DESTINATION share/icons/hicolor/256x256/apps)
install(FILES ${PROJECT_SOURCE_DIR}/resources/cleavora.svg
  DESTINATION share/icons/hicolor/scalable/apps)
