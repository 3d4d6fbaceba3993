# The main window and the window program `cleavora`.
#
# Installed layout (prefix/lib/cleavora is the program folder):
#   lib/cleavora/cleavora         the window program
#   lib/cleavora/cleavora-split   the command-line splitter
#   lib/cleavora/Samples/         the sample workbooks
#   lib/cleavora/drag.ico         the list's drag pointer
#   lib/cleavora/HAND-M.CUR, lib/cleavora/x/o.cjs   optional, put there by the user
#   bin/cleavora -> ../lib/cleavora/cleavora
#   share/applications/cleavora.desktop
#   share/icons/hicolor/{256x256,scalable}/apps/cleavora.{png,svg}
# The program finds its folder through the link, so Samples and drag.ico are
# found wherever it is started from.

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

set(CLEAVORA_PROGRAM_DIR lib/cleavora)
install(TARGETS cleavora RUNTIME DESTINATION ${CLEAVORA_PROGRAM_DIR})
if(TARGET cleavora-split)
  install(TARGETS cleavora-split RUNTIME DESTINATION ${CLEAVORA_PROGRAM_DIR})
endif()
install(DIRECTORY ${CMAKE_BINARY_DIR}/bin/Samples DESTINATION ${CLEAVORA_PROGRAM_DIR} OPTIONAL)
install(FILES ${CMAKE_BINARY_DIR}/bin/drag.ico DESTINATION ${CLEAVORA_PROGRAM_DIR} OPTIONAL)
install(CODE "
  set(bin_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
  file(MAKE_DIRECTORY \"\${bin_dir}\")
  file(REMOVE \"\${bin_dir}/cleavora\")
  file(CREATE_LINK ../${CLEAVORA_PROGRAM_DIR}/cleavora \"\${bin_dir}/cleavora\" SYMBOLIC)
  message(STATUS \"Installing: \${bin_dir}/cleavora -> ../${CLEAVORA_PROGRAM_DIR}/cleavora\")
")
install(FILES ${PROJECT_SOURCE_DIR}/resources/cleavora.desktop DESTINATION share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/cleavora.png
  DESTINATION share/icons/hicolor/256x256/apps)
install(FILES ${PROJECT_SOURCE_DIR}/resources/cleavora.svg
  DESTINATION share/icons/hicolor/scalable/apps)
