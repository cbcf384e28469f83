# Every matrix column of every module type in every slot, clicked in the real
# program under Xvfb in the whole view and in the panels view.
zelvane_test(columns_program_test SOURCES columns_program_test.cpp LIBS zelvane_gui PkgConfig::ZELVANE_X11)
add_dependencies(columns_program_test zelvane)
target_compile_definitions(columns_program_test PRIVATE
  ZELVANE_PROGRAM="$<TARGET_FILE:zelvane>"
  ZELVANE_SCREENSHOT_DIR="${CMAKE_CURRENT_BINARY_DIR}")
