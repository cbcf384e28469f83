# The program itself under Xvfb, driven through the X server.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZELVANE_X11 REQUIRED IMPORTED_TARGET x11)
zelvane_test(app_program_test SOURCES app_program_test.cpp LIBS zelvane_gui PkgConfig::ZELVANE_X11)
add_dependencies(app_program_test zelvane)
target_compile_definitions(app_program_test PRIVATE
  ZELVANE_PROGRAM="$<TARGET_FILE:zelvane>"
  ZELVANE_SCREENSHOT_DIR="${CMAKE_CURRENT_BINARY_DIR}")
