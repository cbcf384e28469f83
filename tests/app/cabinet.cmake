# The cabinet, its slots and patches, and the patch wires.
zelvane_test(wires_lists_test SOURCES wires_lists_test.cpp LIBS zelvane_app)
zelvane_test(cabinet_slots_test SOURCES cabinet_slots_test.cpp LIBS zelvane_app)
zelvane_test(cabinet_patch_test SOURCES cabinet_patch_test.cpp LIBS zelvane_app)
