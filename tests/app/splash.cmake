# The splash in the real program under Xvfb, caught by screenshots while it
# starts.
zelvane_test(splash_program_test SOURCES splash_program_test.cpp LIBS zelvane_gui PkgConfig::ZELVANE_X11)
add_dependencies(splash_program_test zelvane)
target_compile_definitions(splash_program_test PRIVATE
  ZELVANE_PROGRAM="$<TARGET_FILE:zelvane>"
  ZELVANE_SCREENSHOT_DIR="${CMAKE_CURRENT_BINARY_DIR}")
