# The cabinet, its slots and patches, and the patch wires.
zelvane_test(wires_lists_test SOURCES wires_lists_test.cpp LIBS zelvane_app)
zelvane_test(cabinet_slots_test SOURCES cabinet_slots_test.cpp LIBS zelvane_app)
zelvane_test(cabinet_patch_test SOURCES cabinet_patch_test.cpp LIBS zelvane_app)
# The wire pass drawn under a real window (its own Xvfb).
zelvane_test(wires_draw_test SOURCES wires_draw_test.cpp LIBS zelvane_app)
target_compile_definitions(wires_draw_test PRIVATE ZELVANE_SCREENSHOT_DIR="${CMAKE_CURRENT_BINARY_DIR}")
zelvane_test(cabinet_layout_test SOURCES cabinet_layout_test.cpp LIBS zelvane_app)
# The shipped controller maps against the shipped layouts and the modules.
zelvane_test(midi_maps_test SOURCES midi_maps_test.cpp LIBS zelvane_app)
