# A musician's session with the real program under Xvfb: SDL's disk output,
# the requesters, the shipped patches, and a JACK server of the test's own.
zelvane_test(session_program_test SOURCES session_program_test.cpp LIBS zelvane_io PkgConfig::ZELVANE_X11)
add_dependencies(session_program_test zelvane)
target_compile_definitions(session_program_test PRIVATE
  ZELVANE_PROGRAM="$<TARGET_FILE:zelvane>"
  ZELVANE_SCREENSHOT_DIR="${CMAKE_CURRENT_BINARY_DIR}")
