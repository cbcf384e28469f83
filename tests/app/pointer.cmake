# The pointer rules fed with SDL events over a cabinet of real vobs.
zelvane_test(pointer_test SOURCES pointer_test.cpp LIBS zelvane_app)

# The patch requesters over a real folder tree; the calls they make out are
# recorded by the test, so the requester's code is built in on its own.
zelvane_test(req_test SOURCES req_test.cpp ${PROJECT_SOURCE_DIR}/app/requester.cpp LIBS zelvane_gui)

# The preferences: the machine edits, and the window under Xvfb.
zelvane_test(prefs_test SOURCES prefs_test.cpp LIBS zelvane_app)
target_compile_definitions(prefs_test PRIVATE ZELVANE_SCREENSHOT_DIR="${CMAKE_CURRENT_BINARY_DIR}")

# The pointer and the requesters in the real program, driven by xdotool.
zelvane_test(pointer_program_test SOURCES pointer_program_test.cpp LIBS zelvane_gui PkgConfig::ZELVANE_X11)
add_dependencies(pointer_program_test zelvane)
target_compile_definitions(pointer_program_test PRIVATE
  ZELVANE_PROGRAM="$<TARGET_FILE:zelvane>"
  ZELVANE_SCREENSHOT_DIR="${CMAKE_CURRENT_BINARY_DIR}")

# Relative mode and the pointer's return under a real window.
zelvane_test(pointer_window_test SOURCES pointer_window_test.cpp LIBS zelvane_app)
target_compile_definitions(pointer_window_test PRIVATE ZELVANE_SCREENSHOT_DIR="${CMAKE_CURRENT_BINARY_DIR}")

# The preferences in the real program: skin and a slot's module changed.
zelvane_test(prefs_program_test SOURCES prefs_program_test.cpp LIBS zelvane_gui PkgConfig::ZELVANE_X11)
add_dependencies(prefs_program_test zelvane)
target_compile_definitions(prefs_program_test PRIVATE
  ZELVANE_PROGRAM="$<TARGET_FILE:zelvane>"
  ZELVANE_SCREENSHOT_DIR="${CMAKE_CURRENT_BINARY_DIR}")
